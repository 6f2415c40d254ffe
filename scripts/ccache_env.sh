# Sourced by the build scripts (with $root set): the compiler cache they share.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tarnel-ccache}"
# Paths relative to the checkout, so separate work trees share cached objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-30G}"
# A miss takes its dependencies from the compiler's own list rather than
# from a second, preprocessing run of every file; hits are found as before.
export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"

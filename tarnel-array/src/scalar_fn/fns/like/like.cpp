/*
 * Evaluates SQL LIKE and ILIKE over two text columns and carries the two option flags to and from
 * bytes. Execution first settles what constants decide: a null constant on either side makes the
 * whole result null, and two constants give a constant boolean. Otherwise each non-constant side
 * is brought to string views plus a validity mask, and one loop fills a value bitmap and a
 * validity bitmap in step. LikePattern does the matching, compiled once for a constant pattern and
 * once per valid row otherwise; negation is applied here, to its answer.
 */
#include "tarnel/array/scalar_fn/fns/like/like.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/utf8_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/like/like_pattern.hpp"
#include "tarnel/array/stats/trace_warn.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/schema.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {
namespace scalar_fn_detail {
struct LikeOptsProto {
  bool negated = false;
  bool case_insensitive = false;
  TARNEL_PROTO_MESSAGE(LikeOptsProto);
};
namespace {
// The field numbers 1 and 2 are what the encoded bytes carry, so renumbering them would make
// stored options decode wrongly.
constexpr auto kLikeOptsSchema = proto::message_schema<LikeOptsProto>(
    "LikeOpts", proto::implicit_field<proto::codec::Bool>(1, "negated", &LikeOptsProto::negated),
    proto::implicit_field<proto::codec::Bool>(2, "case_insensitive", &LikeOptsProto::case_insensitive));
}  // namespace
TARNEL_PROTO_DEFINE_MESSAGE(LikeOptsProto, kLikeOptsSchema)
}  // namespace scalar_fn_detail

namespace {

// The view borrows from `bytes` and owns nothing, so the buffer has to outlive it.
std::string_view text_of(const ByteBuffer& bytes) {
  return {reinterpret_cast<const char*>(bytes.as_slice().data()), bytes.as_slice().size()};
}

// The non-null text of a constant, none when null.
std::optional<std::string> constant_text(const Scalar& scalar) {
  if (scalar.is_null()) return std::nullopt;
  return std::string(scalar.as_utf8().value()->as_str());
}

// The rows of a non-constant argument: texts and validity.
struct Rows {
  VarBinViewArray strings;
  Mask valid;
};

// `len` must be the array's own length. Validity is resolved to a mask up front, so the row loop
// can test a row before it reads its text.
TarnelResult<Rows> rows_of(ArrayRef array, uint64_t len, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(VarBinViewArray strings, to_varbinview(std::move(array), ctx));
  TN_ASSIGN_OR_RETURN(Mask valid, strings.validity().to_logical(len, ctx));
  return Rows{std::move(strings), std::move(valid)};
}

// The uniform cases are answered before values() is touched, so the bitmap is read only for a mask
// that mixes valid and null rows.
bool mask_bit(const Mask& m, uint64_t i) {
  if (m.all_true()) return true;
  if (m.all_false()) return false;
  return m.values()->bit_buffer().value(i);
}

}  // namespace

void LikeOptions::fmt_display(std::string& out) const {
  if (negated) out += "NOT ";
  out += case_insensitive ? "ILIKE" : "LIKE";
}

std::vector<uint8_t> LikeOptions::encode() const {
  // Filled by position: the order here has to follow the members of LikeOptsProto, and as both are
  // bool, a swap would still compile.
  return proto::encode_to_vec(scalar_fn_detail::LikeOptsProto{negated, case_insensitive});
}

TarnelResult<LikeOptions> LikeOptions::decode(std::span<const uint8_t> bytes) {
  TN_ASSIGN_OR_RETURN(scalar_fn_detail::LikeOptsProto message,
                      scalar_fn_detail::LikeOptsProto::decode(bytes).into_result());
  return LikeOptions{message.negated, message.case_insensitive};
}

Id LikeFn::id() {
  static constinit IdCell cell{"tarnel.like"};
  return Id::intern_static(cell);
}

// Index 0 is the text under test and 1 the pattern, the order that return_dtype, execute and
// fmt_sql rely on.
ChildName LikeFn::child_name(const Options&, size_t index) {
  if (index == 0) return "child";
  if (index == 1) return "pattern";
  TN_UNREACHABLE("Invalid child index {} for Like expression", index);
}

TarnelResult<DType> LikeFn::return_dtype(const Options&, std::span<const DType> args) {
  TN_ASSERT(args.size() >= 2, "index < args.len()");
  if (!args[0].is_utf8()) {
    return TarnelError::other(fmt::format("LIKE expression requires UTF8 input dtype, got {}", args[0]));
  }
  if (!args[1].is_utf8()) {
    return TarnelError::other(fmt::format("LIKE expression requires UTF8 pattern dtype, got {}", args[1]));
  }
  // The same helper sets the nullability in execute, which keeps the declared type and the
  // computed array in agreement.
  return DType::boolean(binary_result_nullability(args[0], args[1]));
}

TarnelResult<ArrayRef> LikeFn::execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef child, args.input(0));
  TN_ASSIGN_OR_RETURN(ArrayRef pattern, args.input(1));
  // The row loop reads both sides with one index up to the child's length, so unequal lengths stop
  // here.
  if (child.len() != pattern.len()) {
    tarnel_stop(fmt::format("Arrow Like: length mismatch for {}", child.encoding_id().as_str()));
  }
  const uint64_t len = child.len();
  const Nullability n = binary_result_nullability(child.dtype(), pattern.dtype());
  const std::optional<Scalar> child_constant = as_constant(child);
  const std::optional<Scalar> pattern_constant = as_constant(pattern);

  // A constant pattern is compiled once for the column.
  std::optional<LikePattern> compiled;
  if (pattern_constant) {
    const std::optional<std::string> text = constant_text(*pattern_constant);
    // A null pattern makes every row null, negated or not, so the child need not be expanded.
    if (!text) return ConstantArray::make(Scalar::null(DType::boolean(Nullability::Nullable)), len);
    compiled.emplace(*text, o.case_insensitive);
  }
  if (child_constant) {
    const std::optional<std::string> text = constant_text(*child_constant);
    if (!text) return ConstantArray::make(Scalar::null(DType::boolean(Nullability::Nullable)), len);
    // Text "abc" with pattern "a%" matches; with `negated` set, true != true gives false for every
    // row.
    if (compiled) return ConstantArray::make(Scalar::boolean(compiled->matches(*text) != o.negated, n), len);
  }

  // From here on at most one side is constant. An empty optional means that side is constant and
  // known to be non-null.
  std::optional<Rows> strings, patterns;
  if (!child_constant) {
    TN_ASSIGN_OR_RETURN(Rows r, rows_of(child, len, ctx));
    strings.emplace(std::move(r));
  }
  if (!pattern_constant) {
    TN_ASSIGN_OR_RETURN(Rows r, rows_of(pattern, len, ctx));
    patterns.emplace(std::move(r));
  }
  // The dereference holds because a null child constant has already returned. The string lives
  // outside the loop, as the views of it are taken anew in each row.
  const std::string child_text = child_constant ? *constant_text(*child_constant) : std::string();
  BitBufferMut bits = BitBufferMut::with_capacity(len);
  BitBufferMut valid = BitBufferMut::with_capacity(len);
  for (uint64_t i = 0; i < len; ++i) {
    // A row is valid only if both sides are; a constant side counts as valid.
    const bool row_valid = (!strings || mask_bit(strings->valid, i)) && (!patterns || mask_bit(patterns->valid, i));
    valid.append(row_valid);
    if (!row_valid) {
      // The placeholder keeps bit i of `bits` on row i; without it all later results would shift.
      bits.append(false);
      continue;
    }
    // Kept in a named local because `text` points into it until the match is done.
    const ByteBuffer value = strings ? strings->strings.bytes_at(i) : ByteBuffer();
    const std::string_view text = strings ? text_of(value) : std::string_view(child_text);
    bool matched;
    if (compiled) {
      matched = compiled->matches(text);
    } else {
      // No compiled pattern means the pattern side is an array, so `patterns` is set. Each valid
      // row pays for parsing its own pattern.
      const ByteBuffer pattern_bytes = patterns->strings.bytes_at(i);
      matched = LikePattern(text_of(pattern_bytes), o.case_insensitive).matches(text);
    }
    bits.append(matched != o.negated);
  }
  // A non-nullable result has no place for validity bits, so the collected ones are used only when
  // it is nullable.
  Validity validity = n == Nullability::NonNullable ? Validity::non_nullable()
                                                    : Validity::from_bit_buffer(std::move(valid).freeze(), n);
  TN_ASSIGN_OR_RETURN(BoolArray result, BoolArray::try_new(std::move(bits).freeze(), std::move(validity)));
  return std::move(result).into_array();
}

void LikeFn::fmt_sql(const Options& o, const Expression& expr, std::string& out) {
  expr.child(0).fmt_sql(out);
  if (o.negated) out += " not";
  out += o.case_insensitive ? " ilike " : " like ";
  expr.child(1).fmt_sql(out);
}

// LIKE adds no nulls of its own, so validity follows from the arguments without matching any text.
TarnelResult<std::optional<Expression>> LikeFn::validity(const Options&, const Expression& expr) {
  trace_warn("tarnel_array::scalar_fn::fns::like", "Computing validity for LIKE expression");
  return arguments_validity(expr);
}

TarnelResult<ScalarFnRef> LikeFn::deserialize(std::span<const uint8_t> bytes, const TarnelSession&) {
  TN_ASSIGN_OR_RETURN(LikeOptions options, LikeOptions::decode(bytes));
  return make_scalar_fn<LikeFn>(options);
}

Expression like_expr(Expression child, Expression pattern, LikeOptions options) {
  return tarnel_expect(Expression::try_new_binary(make_scalar_fn<LikeFn>(options), std::move(child), std::move(pattern)),
                       "Failed to create expression");
}

}  // namespace tarnel

#include "tarnel/io/detail/scheduler.hpp"

#include <exception>

#include <tarnel/utils/spin_mutex.hpp>

namespace tarnel::io_detail {

namespace {

// The scheduler whose jobs the calling thread runs, and its queue (-1: none
// of its own, as while draining); a lent thread's own continuations.
struct Current {
  const void* scheduler = nullptr;
  std::ptrdiff_t index = -1;
  std::deque<UniqueFunction>* lent = nullptr;
};
thread_local constinit Current tls_current;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t kSpinNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Scheduler::kSpin).count();

}  // namespace

Scheduler::Scheduler(std::size_t workers)
    : worker_count_(workers), queues_(std::make_unique<Queue[]>(workers)), idle_(workers + 1) {}

Scheduler::~Scheduler() {
  // The timers' thread stops first (nothing is queued after it), then the
  // jobs never run, which hold strands of the services, go before the
  // services themselves.
  context_.shutdown();
  for (std::size_t i = 0; i < worker_count_; ++i) queues_[i].jobs.clear();
  shared_.jobs.clear();
  context_.destroy();
}

bool Scheduler::running_in_this_thread() const { return tls_current.scheduler == this; }

void Scheduler::submit(UniqueFunction job, bool continuation) {
  work_started();
  if (continuation && tls_current.scheduler == this && tls_current.lent != nullptr) {
    try {
      tls_current.lent->push_front(std::move(job));
    } catch (...) {
      work_finished();
      throw;
    }
    return;
  }
  const bool mine = tls_current.scheduler == this && tls_current.index >= 0;
  Queue& queue = mine ? queues_[static_cast<std::size_t>(tls_current.index)] : shared_;
  std::size_t before = 0;
  try {
    const std::lock_guard lock(queue.mutex);
    if (mine && continuation) {
      queue.jobs.push_front(std::move(job));
    } else {
      queue.jobs.push_back(std::move(job));
      queue.forks.fetch_add(1, std::memory_order_relaxed);
    }
    before = queue.size.fetch_add(1, std::memory_order_seq_cst);
  } catch (...) {
    // The queue could not grow: the job is not queued, so neither is its work.
    work_finished();
    throw;
  }
  // The worker makes its own continuation ready and takes it next; those
  // behind it wait for its steps to end, which most do within microseconds:
  // a worker woken for them mostly found them taken and slept again, two
  // switches for nothing. A step that ends after `kSpin` asks for help with
  // what waits (`run`); one that readies many at once (a table's splitter
  // sending each of 3,000 column writers its part) wakes one for each beyond
  // the first `kBacklog`, as it readies them.
  if (mine && continuation) {
    if (before + 1 >= kBacklog) notify();
    return;
  }
  // Behind a lone job of the worker's (its next step, most likely) the job
  // is the first that another worker may take.
  if (before == 0 || (mine && before == 1)) notify();
}

// Every access to the sizes, `spinning_` and the count of sleepers is sequentially
// consistent: of a producer that fills a queue and then reads who looks for
// work, and a worker that announces itself and then reads the sizes, one
// sees the other.
void Scheduler::notify() {
  if (spinning_.load(std::memory_order_seq_cst) != 0) return;
  if (idle_.count() == 0) return;
  idle_.wake_one();
}

void Scheduler::stop() {
  stopped_.store(true, std::memory_order_seq_cst);
  idle_.wake_all();
}

namespace {

// Takes one job from the front or the back of `queue`; `left` says whether
// jobs remain, `forked` whether the job was queued at the back (the
// continuations are all at the front).
template <class Queue>
UniqueFunction pop(Queue& queue, bool front, bool& left, bool& forked) {
  const std::lock_guard lock(queue.mutex);
  if (queue.jobs.empty()) return {};
  const std::size_t forks = queue.forks.load(std::memory_order_relaxed);
  forked = front ? queue.jobs.size() == forks : forks != 0;
  if (forked) queue.forks.store(forks - 1, std::memory_order_relaxed);
  UniqueFunction job = std::move(front ? queue.jobs.front() : queue.jobs.back());
  if (front)
    queue.jobs.pop_front();
  else
    queue.jobs.pop_back();
  left = queue.size.fetch_sub(1, std::memory_order_seq_cst) > 1;
  return job;
}

}  // namespace

UniqueFunction Scheduler::take(Queue& queue, bool& left) {
  if (queue.size.load(std::memory_order_seq_cst) == 0) return {};
  bool forked = false;
  return pop(queue, true, left, forked);
}

bool Scheduler::stealable(const Queue& queue) {
  const std::size_t size = queue.size.load(std::memory_order_seq_cst);
  // A lone job is usually the owner's next step, taken as its current one
  // ends; moving it would only move its data to another processor's caches.
  return size > 1 || (size == 1 && now_ns() - queue.busy_since.load(std::memory_order_relaxed) >= kSpinNs);
}

UniqueFunction Scheduler::steal(Queue& queue, bool& left, bool& forked) {
  if (!stealable(queue)) return {};
  return pop(queue, false, left, forked);
}

bool Scheduler::work_visible() const {
  if (shared_.size.load(std::memory_order_seq_cst) != 0) return true;
  for (std::size_t i = 0; i < worker_count_; ++i)
    if (queues_[i].size.load(std::memory_order_seq_cst) != 0) return true;
  return false;
}

bool Scheduler::work_for_others() const {
  if (shared_.size.load(std::memory_order_seq_cst) != 0) return true;
  for (std::size_t i = 0; i < worker_count_; ++i)
    if (queues_[i].forks.load(std::memory_order_relaxed) != 0 || stealable(queues_[i])) return true;
  return false;
}

UniqueFunction Scheduler::find_job(std::ptrdiff_t index, std::uint32_t& tick) {
  bool left = false;
  UniqueFunction job;
  if (index >= 0) {
    if (++tick % kSharedEvery == 0 && (job = take(shared_, left))) {
      if (left) notify();
      return job;
    }
    if ((job = take(queues_[static_cast<std::size_t>(index)], left))) return job;
  }
  if ((job = take(shared_, left))) {
    if (left) notify();
    return job;
  }
  // Steal from the back, starting past our own queue so that thieves spread
  // over their victims.
  const std::size_t start = index >= 0 ? static_cast<std::size_t>(index) + 1 : 0;
  for (std::size_t k = 0; k < worker_count_; ++k) {
    const std::size_t victim = (start + k) % worker_count_;
    if (static_cast<std::ptrdiff_t>(victim) == index) continue;
    bool forked = false;
    if ((job = steal(queues_[victim], left, forked))) {
      // Forked work left behind calls for the next thief; continuations
      // left behind a busy owner are taken at its step's end, or by the
      // help it asks for then, unless they are a backlog.
      if ((forked && left) || queues_[victim].size.load(std::memory_order_seq_cst) >= kBacklog) notify();
      return job;
    }
  }
  return {};
}

UniqueFunction Scheduler::next_job(std::ptrdiff_t index, std::uint32_t& tick) {
  for (;;) {
    if (stopped_.load(std::memory_order_acquire)) return {};
    if (UniqueFunction job = find_job(index, tick)) return job;
    int idle = 0;
    if (spinning_.compare_exchange_strong(idle, 1, std::memory_order_seq_cst)) {
      const auto until = std::chrono::steady_clock::now() + kSpin;
      UniqueFunction found;
      while (!stopped_.load(std::memory_order_acquire)) {
        if (work_visible() && (found = find_job(index, tick))) break;
        if (std::chrono::steady_clock::now() >= until) break;
        cpu_relax();
      }
      spinning_.store(0, std::memory_order_seq_cst);
      if (found) {
        // Nobody looks for work now; what is still queued for others needs
        // a worker (a busy worker's lone continuation, its next step, does
        // not).
        if (work_for_others()) notify();
        return found;
      }
    }
    // Work queued before it counted as a sleeper found nobody to wake: it looks again.
    const std::size_t slot = index >= 0 ? static_cast<std::size_t>(index) : worker_count_;
    const bool slept = idle_.sleep(slot, [&] { return stopped_.load(std::memory_order_seq_cst) || work_visible(); });
    // What is queued may be a busy worker's next step, not yet for others.
    if (!slept) cpu_relax();
  }
}

void Scheduler::run(std::ptrdiff_t index) {
  const auto saved = tls_current;
  tls_current = {this, index};
  std::uint32_t tick = 0;
  Queue* own = index >= 0 ? &queues_[static_cast<std::size_t>(index)] : nullptr;
  while (UniqueFunction job = next_job(index, tick)) {
    if (own != nullptr) own->busy_since.store(now_ns(), std::memory_order_relaxed);
    job();
    job = UniqueFunction();  // what the job holds goes before its work ends
    // Behind a long step, the jobs after the next one have waited: another worker takes them.
    if (own != nullptr && own->size.load(std::memory_order_seq_cst) >= 2 &&
        now_ns() - own->busy_since.load(std::memory_order_relaxed) >= kSpinNs)
      notify();
    work_finished();
  }
  tls_current = saved;
}

void Scheduler::run_worker(std::size_t index) { run(static_cast<std::ptrdiff_t>(index)); }

void Scheduler::run_here(UniqueFunction job) {
  std::deque<UniqueFunction> own;
  const Current saved = tls_current;
  tls_current = {this, -1, &own};
  // What the job made ready before it threw still runs: its work is counted.
  std::exception_ptr failed;
  try {
    job();
  } catch (...) {
    failed = std::current_exception();
  }
  job = UniqueFunction();
  while (!own.empty()) {
    UniqueFunction next = std::move(own.front());
    own.pop_front();
    next();
    next = UniqueFunction();  // what the job holds goes before its work ends
    work_finished();
  }
  tls_current = saved;
  if (failed) std::rethrow_exception(failed);
}

bool Scheduler::lent_here() { return tls_current.lent != nullptr; }

void Scheduler::drain() {
  stopped_.store(outstanding_.load(std::memory_order_acquire) == 0, std::memory_order_seq_cst);
  run(-1);
}

}  // namespace tarnel::io_detail

#include "vorn_tessary/base/worker_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/base/interrupts.h"

namespace vorn_tessary {
namespace {

using namespace std::chrono_literals;

// How long an idle pool thread waits for work before it ends.
constexpr auto kIdleLifetime = 10s;
// How often a caller waiting for its helpers looks for an interrupt.
constexpr auto kInterruptPoll = 20ms;

// Pool tasks queued or running, and threads inside a WorkingScope.
std::atomic<unsigned> g_working{0};

}  // namespace

// The helpers of one HelperGroup: counts those queued or running, keeps
// their errors. (Named, not anonymous: HelperGroup::State holds them.)
namespace pool_internal {

struct Group {
  std::mutex mutex;
  std::condition_variable done;
  unsigned pending = 0;
  std::exception_ptr first_error;
  // The other helpers' errors, kept so that they are released by the
  // caller, never by a pool thread: a host's error (a Python exception) may
  // need the host's lock to go, which a pool thread cannot always take (at
  // interpreter exit).
  std::vector<std::exception_ptr> later_errors;
};

struct Task {
  std::function<std::exception_ptr()> run;  // returns the error it caught
  std::shared_ptr<Group> group;
};

// Counts a helper done. Afterwards the helper's thread holds nothing of the
// caller's: the caller may return at once.
void finish(Group& group, std::exception_ptr&& error) {
  std::lock_guard<std::mutex> lock(group.mutex);
  if (error && !group.first_error) {
    group.first_error = std::move(error);
  } else if (error) {
    group.later_errors.push_back(std::move(error));
  }
  if (--group.pending == 0) group.done.notify_all();
}

}  // namespace pool_internal

namespace {

using pool_internal::finish;
using pool_internal::Group;
using pool_internal::Task;

class Pool {
 public:
  // Queues the task; false when no thread can take it (none idle, the bound
  // reached or the system refused a new one).
  bool submit(const std::shared_ptr<Task>& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (idle_ > queue_.size()) {
      queue_.push_back(task);
      g_working.fetch_add(1, std::memory_order_relaxed);
      wake_.notify_one();
      return true;
    }
    if (threads_ >= max_pool_threads()) return false;
    ++threads_;
    queue_.push_back(task);
    g_working.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    try {
      ThreadStarter starter = starter_copy();
      std::thread t = starter ? starter([this] { loop(); }) : std::thread([this] { loop(); });
      t.detach();
      return true;
    } catch (...) {
      // The system refused a thread: the caller goes on with fewer helpers.
      lock.lock();
      --threads_;
      return !revoke_locked(task);
    }
  }

  // Removes a task no thread has taken yet; true when it was removed.
  bool revoke(const std::shared_ptr<Task>& task) {
    std::lock_guard<std::mutex> lock(mutex_);
    return revoke_locked(task);
  }

  PoolStats stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {threads_, busy_};
  }

  void set_starter(ThreadStarter starter) {
    std::lock_guard<std::mutex> lock(mutex_);
    starter_ = std::move(starter);
  }

  // Around fork(): the pool's lock is held across it, so a child never
  // inherits it taken by a thread it does not have. In the child the pool
  // has no threads: the queued tasks (other threads' work) and the waits of
  // the parent's idle threads stay behind, never to be touched.
  void before_fork() { mutex_.lock(); }
  void after_fork_in_parent() { mutex_.unlock(); }
  void after_fork_in_child() {
    (new std::deque<std::shared_ptr<Task>>())->swap(queue_);
    new (&wake_) std::condition_variable();
    threads_ = idle_ = busy_ = 0;
    g_working.store(0, std::memory_order_relaxed);
    mutex_.unlock();
  }

 private:
  ThreadStarter starter_copy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return starter_;
  }

  bool revoke_locked(const std::shared_ptr<Task>& task) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (*it == task) {
        queue_.erase(it);
        g_working.fetch_sub(1, std::memory_order_relaxed);
        return true;
      }
    }
    return false;
  }

  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      const bool woken = wake_.wait_for(lock, kIdleLifetime, [&] { return !queue_.empty(); });
      --idle_;
      if (!woken) {
        --threads_;
        return;
      }
      std::shared_ptr<Task> task = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      std::exception_ptr error = task->run();
      g_working.fetch_sub(1, std::memory_order_relaxed);
      // The caller's HelperGroup keeps the task, its operation and its
      // group until finish() below lets it return; this thread lets go of
      // them first, so that the caller releases them, on its own thread.
      Group* group = task->group.get();
      task.reset();
      lock.lock();
      --busy_;
      lock.unlock();
      // Only now may the caller return: the pool no longer counts this
      // thread busy for it.
      finish(*group, std::move(error));
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Task>> queue_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
  unsigned busy_ = 0;
  ThreadStarter starter_;
};

// Never destroyed: detached pool threads may still wait on it at exit.
Pool& pool() {
  static Pool* p = [] {
    auto* made = new Pool();
    // The leaf locks' handlers first: they then prepare after ours and the
    // stores' (installed after ours), whose lock holders may take them.
    install_fork_guards();
    pthread_atfork([] { pool().before_fork(); }, [] { pool().after_fork_in_parent(); },
                   [] { pool().after_fork_in_child(); });
    return made;
  }();
  return *p;
}

}  // namespace

unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned max_pool_threads() {
  static const unsigned bound = std::max(2u, usable_cores());
  return bound;
}

unsigned working_threads() { return g_working.load(std::memory_order_relaxed); }

bool cores_idle() {
  static const unsigned cores = usable_cores();  // as the pool's bound, read once
  return working_threads() < cores;
}

WorkingScope::WorkingScope() { g_working.fetch_add(1, std::memory_order_relaxed); }
WorkingScope::~WorkingScope() { g_working.fetch_sub(1, std::memory_order_relaxed); }

PoolStats pool_stats() { return pool().stats(); }

void set_thread_starter(ThreadStarter starter) { pool().set_starter(std::move(starter)); }

struct HelperGroup::State {
  explicit State(std::shared_ptr<Interruption> operation) : op(std::move(operation)), scope(op) {}
  std::shared_ptr<Interruption> op;
  InterruptionScope scope;  // the calling thread works for `op` meanwhile
  std::shared_ptr<Group> group = std::make_shared<Group>();
  std::vector<std::shared_ptr<Task>> tasks;
  bool joined = false;
};

namespace {

std::shared_ptr<Interruption> operation_of_caller() {
  std::shared_ptr<Interruption> op = current_interruption();
  return op ? op : std::make_shared<Interruption>();
}

}  // namespace

HelperGroup::HelperGroup(const std::function<void(unsigned slot)>& body)
    : state_(std::make_unique<State>(operation_of_caller())), body_(body) {}

HelperGroup::~HelperGroup() {
  if (state_->joined) return;
  try {
    join(nullptr);
  } catch (...) {
  }
}

unsigned HelperGroup::added() const { return static_cast<unsigned>(state_->tasks.size()); }

bool HelperGroup::add() {
  const unsigned slot = added() + 1;
  auto task = std::make_shared<Task>();
  task->group = state_->group;
  // The task holds the group and the operation; `body_` outlives it
  // because join() waits for every task that was not revoked.
  task->run = [op = state_->op, &body = body_, slot]() -> std::exception_ptr {
    try {
      InterruptionScope helper_scope(op);
      if (!op->interrupted()) body(slot);
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  };
  Group& group = *state_->group;
  {
    std::lock_guard<std::mutex> lock(group.mutex);
    ++group.pending;
  }
  if (!pool().submit(task)) {
    std::lock_guard<std::mutex> lock(group.mutex);
    --group.pending;
    return false;
  }
  state_->tasks.push_back(std::move(task));
  return true;
}

void HelperGroup::join(std::exception_ptr own_error) {
  state_->joined = true;
  Group& group = *state_->group;
  // Work is shared through the body's counter, so helpers that have not
  // started by now have nothing left to do.
  for (const auto& task : state_->tasks) {
    if (pool().revoke(task)) finish(group, std::exception_ptr());
  }
  std::unique_lock<std::mutex> lock(group.mutex);
  while (group.pending > 0) {
    if (group.done.wait_for(lock, kInterruptPoll, [&] { return group.pending == 0; })) break;
    lock.unlock();
    try {
      check_interrupt();
    } catch (...) {
      if (!own_error) own_error = std::current_exception();
    }
    lock.lock();
  }
  std::exception_ptr helper_error = group.first_error;
  lock.unlock();

  if (state_->op->interrupted()) state_->op->rethrow_if_interrupted();
  if (own_error) std::rethrow_exception(own_error);
  if (helper_error) std::rethrow_exception(helper_error);
}

namespace {

void run_helped(unsigned workers, const std::function<void(unsigned slot)>& body, bool on_idle) {
  HelperGroup helpers(body);
  for (unsigned slot = 1; slot < workers && (!on_idle || cores_idle()) && helpers.add(); ++slot) {
  }
  std::exception_ptr own_error;
  try {
    body(0);
  } catch (...) {
    own_error = std::current_exception();
  }
  helpers.join(own_error);
}

}  // namespace

void run_parallel(unsigned workers, const std::function<void(unsigned slot)>& body) {
  run_helped(workers, body, false);
}

void run_parallel_on_idle(unsigned workers, const std::function<void(unsigned slot)>& body) {
  run_helped(workers, body, true);
}

}  // namespace vorn_tessary

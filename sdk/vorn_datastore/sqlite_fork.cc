#include "vorn_datastore/sqlite_fork.h"

#include <algorithm>
#include <new>
#include <vector>

#include <pthread.h>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/worker_pool.h"

namespace vorn_datastore::sqlite_fork {
namespace {

struct Registry {
  std::mutex mu;
  std::vector<ConnectionHolder*> holders;
};

// Never destroyed: stores may outlive static destruction.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// SQLite's lock of its list of open files (the unix VFS): held around the
// fork too, in case a thread that is not ours is inside an open or close.
sqlite3_mutex* files_mutex() { return sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_VFS1); }

void before_fork() {
  Registry& r = registry();
  r.mu.lock();
  for (ConnectionHolder* h : r.holders) h->lock_for_fork();
  if (!r.holders.empty()) sqlite3_mutex_enter(files_mutex());
}

void in_parent() {
  Registry& r = registry();
  if (!r.holders.empty()) sqlite3_mutex_leave(files_mutex());
  for (auto it = r.holders.rbegin(); it != r.holders.rend(); ++it) (*it)->unlock_after_fork();
  r.mu.unlock();
}

void in_child() {
  Registry& r = registry();
  if (!r.holders.empty()) sqlite3_mutex_leave(files_mutex());
  // Every inherited connection is closed before any is opened again.
  for (ConnectionHolder* h : r.holders) h->close_in_child();
  r.mu.unlock();
}

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The shared pool's handlers first: handlers registered later prepare
    // earlier, so ours wait for the stores' threads while the pool still
    // takes their work, and the child's pool is whole before ours run.
    vorn_tessary::pool_stats();
    pthread_atfork(&before_fork, &in_parent, &in_child);
  });
}

}  // namespace

void ConnectionLock::enter() {
  vorn_tessary::begin_host_waits_barred();
  if (depth_++ > 0 || !closed_) return;
  try {
    reopen_();
    closed_ = false;
  } catch (...) {
    unlock();
    throw;
  }
}

void ConnectionLock::lock() {
  mu_.lock();
  enter();
}

bool ConnectionLock::try_lock() {
  if (!mu_.try_lock()) return false;
  enter();
  return true;
}

void ConnectionLock::unlock() {
  --depth_;
  mu_.unlock();
  vorn_tessary::end_host_waits_barred();  // deferred log records go out unlocked
}

void ConnectionLock::reset_in_child(bool closed) {
  // A recursive mutex knows its holder by thread id, which the child's
  // thread does not share with the parent's: it is made anew.
  new (&mu_) std::recursive_mutex();
  depth_ = 0;
  closed_ = closed && reopen_;
}

Enrolment::Enrolment(ConnectionHolder* holder) : holder_(holder) {
  install_handlers();
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.holders.push_back(holder_);
}

void Enrolment::end() {
  if (!holder_) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  std::erase(r.holders, holder_);
  holder_ = nullptr;
}

}  // namespace vorn_datastore::sqlite_fork

// How the embedded stores' SQLite connections live through fork(): a host
// forks (multiprocessing's fork start method, pre-forking servers) while
// its other threads use them.
//
// Every use of a connection of ours holds that connection's ConnectionLock;
// what holds connections (a store) is enrolled here while they may be open.
// Around fork() every enrolled lock is held, so no thread of ours is inside
// SQLite, a statement or a transaction at that moment. The child then closes
// every connection it inherited, before it opens any: SQLite keeps, per
// open file of the process, which POSIX locks the process holds, and a
// child holds none of the parent's. A connection opened while an inherited
// one stays open shares those records and reads and writes without the
// locks it believes it holds. Closing (the statements we prepared finalized
// first; SQLite's own, such as the full-text index's, go with the close)
// clears them; while the parent keeps the file open, the child's close
// cannot take the exclusive lock, so it neither checkpoints nor removes the
// write-ahead log. A closed connection is opened again by the first lock()
// in the child.
//   sqlite_fork::ConnectionLock mu{[this] { reopen(); }};
//   std::lock_guard lock(mu);  // ... statements on the connection ...
// A thread holding a ConnectionLock must not wait for the host's
// interpreter lock (the forking thread holds it): lock() bars host waits
// (vorn_tessary/base/interrupts.h) until the last unlock().
#pragma once
#include <functional>
#include <mutex>
#include <unordered_map>

#include <sqlite3.h>

namespace vorn_datastore::sqlite_fork {

// The lock of one connection; recursive.
class ConnectionLock {
 public:
  // `reopen` opens the connection again after a forked child closed it.
  explicit ConnectionLock(std::function<void()> reopen = {}) : reopen_(std::move(reopen)) {}
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

  // Raises what reopening raises (the lock is then not held).
  void lock();
  bool try_lock();
  void unlock();

  // For the fork handlers only: the mutex alone.
  void hold_for_fork() { mu_.lock(); }
  void release_after_fork() { mu_.unlock(); }
  // In a forked child, held by the forking thread as the parent's threads
  // left it: made free again; `closed` when the child closed the connection.
  void reset_in_child(bool closed);

 private:
  void enter();
  std::recursive_mutex mu_;
  std::function<void()> reopen_;
  int depth_ = 0;  // the holder's
  bool closed_ = false;
};

// What holds connections.
class ConnectionHolder {
 public:
  // Takes the lock of every connection it holds (and whatever guards their
  // list), in the order its own threads take them.
  virtual void lock_for_fork() = 0;
  // In the parent, after the fork: lets them go.
  virtual void unlock_after_fork() = 0;
  // In the child: makes its locks free again and closes every connection
  // it inherited (close() below), to be opened again on use.
  virtual void close_in_child() = 0;

 protected:
  ~ConnectionHolder() = default;
};

// Counts `holder` among the process's holders from construction until
// end() or destruction. Neither may be called holding a ConnectionLock.
class Enrolment {
 public:
  explicit Enrolment(ConnectionHolder* holder);
  ~Enrolment() { end(); }
  void end();
  Enrolment(const Enrolment&) = delete;
  Enrolment& operator=(const Enrolment&) = delete;

 private:
  ConnectionHolder* holder_;
};

// Finalizes `statements` (ours on `db`) and closes `db`.
template <typename Key>
void close(sqlite3*& db, std::unordered_map<Key, sqlite3_stmt*>& statements) {
  for (auto& entry : statements) sqlite3_finalize(entry.second);
  statements.clear();
  sqlite3_close(db);
  db = nullptr;
}

}  // namespace vorn_datastore::sqlite_fork

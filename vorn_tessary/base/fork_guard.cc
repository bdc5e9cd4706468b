/*
 * Keeps one process-wide list of lock callbacks and runs it around fork(). The forking thread
 * takes the list's mutex, then the enrolled locks in order; afterwards the parent unlocks them in
 * reverse, while the child remakes them. Time conversions share one mutex enrolled here too.
 */
#include "vorn_tessary/base/fork_guard.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <pthread.h>

namespace vorn_tessary {
namespace {

struct Guard {
  unsigned long enrolment;
  std::function<void()> lock;
  std::function<void()> unlock;
  std::function<void()> remake_in_child;
};

struct Guards {
  std::mutex mu;  // taken first before the fork, so the list holds still
  std::vector<Guard> all;
  unsigned long enrolled = 0;
};

void before_fork();
void in_parent();
void in_child();

// Never destroyed: a fork may come while static objects are destroyed.
Guards& guards() {
  static Guards* g = [] {
    auto* made = new Guards();
    // Registered inside the static's initialiser, so once: a second registration would lock g.mu
    // twice in one fork and hang.
    pthread_atfork(&before_fork, &in_parent, &in_child);
    return made;
  }();
  return *g;
}

void before_fork() {
  Guards& g = guards();
  g.mu.lock();
  for (Guard& guard : g.all) guard.lock();
}

void in_parent() {
  Guards& g = guards();
  for (auto it = g.all.rbegin(); it != g.all.rend(); ++it) it->unlock();
  g.mu.unlock();
}

void in_child() {
  Guards& g = guards();
  for (auto it = g.all.rbegin(); it != g.all.rend(); ++it) it->remake_in_child();
  new (&g.mu) std::mutex();
}

std::mutex& time_mutex() {
  static std::mutex* m = [] {
    auto* made = new std::mutex();
    // Enrolled before the initialiser returns, so no caller can hold this mutex while a fork
    // overlooks it.
    hold_across_fork(*made);
    return made;
  }();
  return *m;
}

}  // namespace

void install_fork_guards() { guards(); }

unsigned long hold_across_fork(std::function<void()> lock, std::function<void()> unlock,
                               std::function<void()> remake_in_child) {
  Guards& g = guards();
  std::lock_guard<std::mutex> hold(g.mu);
  // Numbers start at 1 and are not reused: after 1 and 2, ending 2 still makes the next 3.
  g.all.push_back({++g.enrolled, std::move(lock), std::move(unlock), std::move(remake_in_child)});
  return g.enrolled;
}

void end_hold_across_fork(unsigned long enrolment) {
  Guards& g = guards();
  std::lock_guard<std::mutex> hold(g.mu);
  // Needs g.mu, so it waits out a fork in progress; once it returns, no handler calls these
  // callbacks.
  std::erase_if(g.all, [&](const Guard& guard) { return guard.enrolment == enrolment; });
}

std::tm local_time(std::time_t when) {
  std::tm out{};
  std::lock_guard<std::mutex> lock(time_mutex());
  localtime_r(&when, &out);
  return out;
}

std::tm utc_time(std::time_t when) {
  std::tm out{};
  // The same mutex as local_time, so one enrolment covers both conversions.
  std::lock_guard<std::mutex> lock(time_mutex());
  gmtime_r(&when, &out);
  return out;
}

}  // namespace vorn_tessary

/*
 * Sends each printed line to a replaceable process-wide sink, or to std::cout when none is set,
 * with one mutex guarding both.
 */
#include "vorn_tessary/base/stdout.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace vorn_tessary {
namespace {

std::mutex g_mutex;
std::shared_ptr<const std::function<void(std::string_view)>> g_sink;

}  // namespace

void print_line(std::string_view line) {
  std::shared_ptr<const std::function<void(std::string_view)>> sink;
  {
    // Only the pointer is copied under the lock, so a sink may itself print or be replaced while
    // running.
    std::lock_guard<std::mutex> lock(g_mutex);
    sink = g_sink;
  }
  std::string text(line);
  text.push_back('\n');
  if (sink) {
    (*sink)(text);
    return;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  std::cout << text << std::flush;
}

void set_print_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sink = sink ? std::make_shared<const std::function<void(std::string_view)>>(std::move(sink)) : nullptr;
}

}  // namespace vorn_tessary

// EchoComponent: a component that exists for the tests. It shows what a new
// component needs: this folder, its test and its declaration in its
// family's rows (vorn_tessary/component/components/testing.inc; its VT_HEADER
// row names this header to the bindings); its binding lines, package module
// and stub are made from the declaration.
#pragma once

#include <functional>
#include <string>

#include "vorn_tessary/component/component.h"

namespace vorn_tessary {

class EchoComponent : public Component {
 public:
  explicit EchoComponent(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string class_name() const override { return "EchoComponent"; }
  // The prefix and `text` repeated "times" times; `callback`, when given,
  // sees the result first.
  std::string echo(const std::string& text, const std::function<void(const std::string&)>& callback,
                   const Json& options) const;

 private:
  std::string prefix_;
};

}  // namespace vorn_tessary

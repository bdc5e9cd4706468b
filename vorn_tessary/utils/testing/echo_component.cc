/*
 * Puts the prefix before the repeated text and hands the result to an optional callback, all
 * inside guarded(), so a throw from the options or the callback passes through that wrapper.
 */
#include "vorn_tessary/utils/testing/echo_component.h"

#include "vorn_tessary/component/option_records.h"

namespace vorn_tessary {

std::string EchoComponent::echo(const std::string& text,
                                const std::function<void(const std::string&)>& callback,
                                const Json& options) const {
  return guarded([&] {
    const auto opts = Options(options, component_name()).read<EchoComponentOptions>();
    std::string out = prefix_;
    // A count of zero or less skips the loop and leaves the bare prefix.
    for (int64_t i = 0; i < opts.times; ++i) out += text;
    if (callback) callback(out);
    return out;
  });
}

}  // namespace vorn_tessary

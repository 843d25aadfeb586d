// The version document rules on any response: a result is always one of the
// outcomes, a page is offered only when it is a web address, and versions
// compare consistently.
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

#include "update/version_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillow::update;
    FuzzedDataProvider input(data, size);
    const int status = input.ConsumeIntegralInRange<int>(0, 999);
    const std::string app_version = input.ConsumeRandomLengthString(32);
    const std::string other_version = input.ConsumeRandomLengthString(32);
    const std::string body = input.ConsumeRemainingBytesAsString();

    const CheckResult result = evaluate_response(status, body, app_version);
    if (result.title.empty() || result.message.empty()) {
        __builtin_trap();
    }
    if (result.release_url && !is_web_address(*result.release_url)) {
        __builtin_trap();
    }
    if (result.outcome != Outcome::update_available && result.release_url) {
        __builtin_trap();
    }

    try {
        const auto a = parse_version(app_version);
        const auto b = parse_version(other_version);
        const auto forward = compare_versions(a, b);
        const auto backward = compare_versions(b, a);
        if ((forward < 0) != (backward > 0) || (forward == 0) != (backward == 0)) {
            __builtin_trap();
        }
        if (compare_versions(a, a) != 0) {
            __builtin_trap();
        }
    } catch (const VersionError&) {
    }
    return 0;
}

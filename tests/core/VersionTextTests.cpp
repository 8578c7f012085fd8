/*
 * Checks how VersionText::fromVersionInfo picks the shown version from a version resource's
 * product and file texts and an optional built-in version, case by case from a table. It also
 * checks that currentVersionStr yields 1.1.2 for this build.
 */
#include <gtest/gtest.h>

#include "VersionText.h"

namespace {

using Platform::VersionInfo;
using Platform::VersionResource;
using Opt = std::optional<std::string>;

struct VersionCase {
    const char* name;
    VersionInfo info;
    std::optional<VersionText::BuiltInVersion> builtIn;
    const char* text;
};

// Builds a resource that was read, where either text may be absent. An absent text and an empty
// one are separate cases below.
VersionInfo resource(Opt product, Opt file)
{
    return { VersionResource::Read, { std::move(product), std::move(file) } };
}

} // namespace

TEST(VersionText, RulesForProductAndFileVersion)
{
    const VersionText::BuiltInVersion release { 1, 1, 2 };
    // The expected results follow these rules. The product text comes first, trimmed and cut at
    // '+', and a leading '+' leaves "". Without it, the first three dot parts of the file text are
    // taken as they are. Without either, the built-in version is used, with a build of -1 shown as
    // 0. Without a built-in version, or when the resource is unreadable, the result is "1.1.0".
    const VersionCase cases[] = {
        { "product version", resource("1.1.2", "1.1.2.0"), release, "1.1.2" },
        { "product with revision", resource("1.1.2+3f2a9c1", Opt {}), release, "1.1.2" },
        { "product trimmed", resource("  1.1.2 +x", Opt {}), release, "1.1.2" },
        { "product starting with plus", resource("+abc", "9.9.9.9"), release, "" },
        { "empty product, file with four parts", resource("", "1.1.2.0"), release, "1.1.2" },
        { "file with two parts", resource(Opt {}, "1.1"), release, "1.1" },
        { "file parts taken as they are", resource(Opt {}, " 01. a.3.4"), release, " 01. a.3" },
        { "neither text", resource(Opt {}, Opt {}), release, "1.1.2" },
        { "no resource at all", { VersionResource::Missing, {} }, release, "1.1.2" },
        { "undefined build shown as 0", resource("", ""), VersionText::BuiltInVersion { 1, 1, -1 }, "1.1.0" },
        { "other built-in", { VersionResource::Missing, {} }, VersionText::BuiltInVersion { 2, 0, 7 },
            "2.0.7" },
        { "no built-in version", { VersionResource::Missing, {} }, std::nullopt, "1.1.0" },
        { "unreadable", { VersionResource::Unreadable, { Opt { "5.0.0" }, Opt {} } }, release, "1.1.0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VersionText::fromVersionInfo(c.info, c.builtIn), c.text);
    }
}

TEST(VersionText, ThisBuildsVersion)
{
    // Windows reads the executable's resource, Linux has none: both give 1.1.2.
    EXPECT_EQ(VersionText::currentVersionStr(), "1.1.2");
}

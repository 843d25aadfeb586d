#include <gtest/gtest.h>

#include "settings/settings.h"

using quillow::settings::Record;

TEST(ReadingRules, SubfoldersTruth)
{
    const std::pair<const char*, bool> cases[] = {
        {R"({})", true},        {R"({"default_subfolders": false})", false},
        {R"({"default_subfolders": null})", false}, {R"({"default_subfolders": 0})", false},
        {R"({"default_subfolders": 0.0})", false},  {R"({"default_subfolders": ""})", false},
        {R"({"default_subfolders": []})", false},   {R"({"default_subfolders": {}})", false},
        {R"({"default_subfolders": "false"})", true}, {R"({"default_subfolders": 1})", true},
        {R"({"default_subfolders": [0]})", true},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(quillow::settings::read_default_subfolders(Record::parse(text)), expected) << text;
}

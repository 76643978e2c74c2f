// ValueMap: entries in byte order of their keys whatever the order they came
// in, the map operations, the layouts that maps of one key set share, and the
// field sites that read through them while keys come and go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/value.h"

namespace quorvel {
namespace {

std::vector<std::string> keys_of(const ValueMap& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

ValueMap filled(const std::vector<std::string>& keys) {
    ValueMap map;
    for (size_t i = 0; i < keys.size(); ++i) map[keys[i]] = Value::make_int(int64_t(i));
    return map;
}

TEST(ValueMap, KeysRunInByteOrderWhateverTheInsertionOrder) {
    const std::string high = "\xc3\xa9";  // above every ASCII byte
    const struct {
        std::vector<std::string> inserted;
        std::vector<std::string> listed;
    } cases[] = {
        {{"b", "a", "c"}, {"a", "b", "c"}}, {{"ab", "a", "abc", ""}, {"", "a", "ab", "abc"}},
        {{"a", "B", "_"}, {"B", "_", "a"}}, {{high, "z", "Z"}, {"Z", "z", high}},
        {{"x", "x", "y"}, {"x", "y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(keys_of(filled(c.inserted)), c.listed);
}

TEST(ValueMap, MapOperations) {
    ValueMap map{{"b", Value::make_int(1)}, {"a", Value::make_int(2)}, {"b", Value::make_int(3)}};
    EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(map.at("b").int_value, 1);  // the first of two equal keys is kept
    EXPECT_FALSE(map.try_emplace("a", Value::make_int(9)).second);
    EXPECT_EQ(map.at("a").int_value, 2);
    EXPECT_TRUE(map.insert_or_assign("c", Value::make_int(4)).second);
    EXPECT_FALSE(map.insert_or_assign("c", Value::make_int(5)).second);
    EXPECT_EQ(map.at("c").int_value, 5);
    EXPECT_EQ(map["new"].kind, Value::Kind::Nil);
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map.erase("a"), 1u);
    EXPECT_EQ(map.erase("a"), 0u);
    EXPECT_EQ(map.count("a"), 0u);
    EXPECT_THROW(map.at("a"), std::out_of_range);
    EXPECT_EQ(keys_of(map), (std::vector<std::string>{"b", "c", "new"}));
    EXPECT_EQ(map.emplace_hint(map.end(), "zz", Value::make_int(6))->first, "zz");
    EXPECT_EQ(map.emplace_hint(map.end(), "a", Value::make_int(7))->first, "a");
    EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "b", "c", "new", "zz"}));
}

TEST(ValueMap, MapsOfOneKeySetShareALayout) {
    const ValueMap xy = filled({"x", "y"});
    const ValueMap yx = filled({"y", "x"});
    const ValueMap xz = filled({"x", "z"});
    const ValueMap xyz = filled({"x", "y", "z"});
    ASSERT_NE(xy.layout(), nullptr);
    EXPECT_EQ(xy.layout(), yx.layout());
    EXPECT_NE(xy.layout(), xz.layout());
    EXPECT_NE(xy.layout(), xyz.layout());
    ValueMap grown = xy;
    grown["z"] = Value();
    EXPECT_EQ(grown.layout(), xyz.layout());
    grown.erase("z");
    EXPECT_EQ(grown.layout(), xy.layout());
    std::vector<std::string> many;
    for (int i = 0; i < 100; ++i) many.push_back(std::to_string(i));
    EXPECT_EQ(filled(many).layout(), nullptr);
}

TEST(ValueMap, ASiteFollowsKeysThatComeAndGo) {
    FieldSite site;
    ValueMap first = filled({"x", "y"});   // x 0, y 1
    ValueMap second = filled({"y", "x"});  // y 0, x 1
    ValueMap other = filled({"a", "x"});   // a 0, x 1
    ValueMap none = filled({"y"});
    struct Step {
        ValueMap* map;
        const char* change;  // a key to add ("+k") or remove ("-k") before the read
        int64_t expected;    // -1: absent
    };
    const Step steps[] = {
        {&first, "", 0},    {&second, "", 1},  {&first, "", 0},    {&other, "", 1},
        {&none, "", -1},    {&none, "+x", -2}, {&first, "-x", -1}, {&first, "+x", -2},
        {&second, "+a", 1}, {&other, "-a", 1},
    };
    for (const Step& step : steps) {
        std::string change = step.change;
        if (!change.empty() && change[0] == '+')
            (*step.map)[change.substr(1)] = Value::make_int(-2);
        if (!change.empty() && change[0] == '-') step.map->erase(change.substr(1));
        const Value* found = step.map->find_at("x", site);
        if (step.expected == -1) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->int_value, step.expected);
            EXPECT_EQ(found, &step.map->find("x")->second);
        }
    }
}

}  // namespace
}  // namespace quorvel

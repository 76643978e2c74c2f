// ValueMap: entries in byte order of their keys whatever the order they came
// in, the map operations, tables (maps past the size of records) against an
// ordered model, the layouts that maps of one key set share, and the field
// sites that read through them while keys come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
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

// A table puts its keys in byte order too, among them keys alike in their first eight bytes,
// keys that differ only by trailing NUL bytes and bytes above ASCII.
TEST(ValueMap, TablesPutKeysAlikeInTheirFirstBytesInOrder) {
    std::vector<std::string> keys = {"ab",
                                     std::string("ab\0", 3),
                                     std::string("ab\0\0", 4),
                                     "abcdefgh",
                                     std::string("abcdefgh\0", 9),
                                     "abcdefghi",
                                     "abcdefgg\xff",
                                     "\xff\xff\xff\xff\xff\xff\xff\xff\x01",
                                     "\xff\xff\xff\xff\xff\xff\xff\xff",
                                     ""};
    for (int i = 0; i < 200; ++i) keys.push_back("abcdefgh" + std::to_string(i));
    ValueMap map;
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) map[*key] = Value();
    std::sort(keys.begin(), keys.end(), KeyOrder());
    EXPECT_EQ(keys_of(map), keys);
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

// Grows maps past the size where they become tables and shrinks them back, with finds, erases,
// appends at the end, copies and walks in between, each against an ordered model. Erases leave
// holes that walks, copies, growth and the share of holes close: the cases of many erases
// walk often between them, and some shrink and grow a table in turns. Some erases are of an
// entry found before another find (so not the slot found last), or in a copy; keys run from
// none to past sixteen bytes, NUL bytes among them, and the largest cases index tens of
// thousands of keys (fewer hash bits beside each position).
TEST(ValueMap, TablesAgreeWithAnOrderedModel) {
    const std::string pool[] = {"",
                                "a",
                                "ab",
                                "B",
                                "_",
                                "\xc3\xa9",
                                "\xe6\x9d\xb1",
                                "z\x01",
                                "a key longer than sixteen bytes ",
                                std::string("nul\0in", 6)};
    constexpr uint64_t kPool = sizeof pool / sizeof pool[0];
    uint64_t seed = 12345;
    const auto next = [&seed](uint64_t below) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % below;
    };
    const auto key_for = [&](uint64_t n) { return pool[n % kPool] + std::to_string(n); };
    enum class Op { Insert, Erase, EraseFirst, Append, Find, EraseAfterAnotherFind, EraseInCopy };
    const struct {
        uint64_t keys;     // keys drawn from 0..keys
        int insert_share;  // of 10 steps, how many insert
        int erase_share;   // of 10 steps, how many erase a drawn key (the rest append or find)
        int steps;
        int walk_every;  // steps between two walks
        int turn;        // steps after which the shares of inserts and erases swap; 0 for never
    } cases[] = {
        {60, 8, 1, 400, 97, 0},
        {200, 8, 1, 3000, 97, 0},
        {2000, 9, 1, 6000, 97, 0},
        {300, 2, 1, 4000, 97, 0},
        {70, 5, 1, 3000, 97, 0},
        {3000, 4, 4, 12000, 13, 0},
        {500, 6, 3, 20000, 7, 1500},
        {5000, 6, 2, 30000, 211, 7000},
        {60000, 7, 2, 150000, 20011, 40000},
    };
    for (const auto& c : cases) {
        ValueMap map;
        std::map<std::string, int64_t, KeyOrder> model;
        for (int step = 0; step < c.steps; ++step) {
            const std::string key = key_for(next(c.keys));
            const int what = static_cast<int>(next(10));
            // A shrinking turn swaps the shares, and erases the first key where it would append.
            const bool shrinking = c.turn != 0 && (step / c.turn) % 2 == 1;
            const int inserts = shrinking ? c.erase_share : c.insert_share;
            const int erases = shrinking ? c.insert_share : c.erase_share;
            // One in three erases takes another way: through an entry found before another
            // find, or in a copy that takes the map's place.
            const int way = static_cast<int>(next(3));
            const Op erase = way == 0                          ? Op::EraseAfterAnotherFind
                             : way == 1 && model.size() < 4000 ? Op::EraseInCopy
                                                               : Op::Erase;
            const Op op = what < inserts                ? Op::Insert
                          : what < inserts + erases     ? erase
                          : what > inserts + erases     ? Op::Find
                          : shrinking && !model.empty() ? Op::EraseFirst
                                                        : Op::Append;
            if (op == Op::Insert) {
                const auto [at, added] = map.try_emplace(key, Value::make_int(step));
                ASSERT_EQ(added, model.try_emplace(key, step).second) << key;
                ASSERT_EQ(at->first, key);
                ASSERT_EQ(at->second.int_value, model.at(key));
            } else if (op == Op::Erase) {
                ASSERT_EQ(map.erase(key), model.erase(key)) << key;
            } else if (op == Op::EraseAfterAnotherFind) {
                const auto found = map.find(key);
                ASSERT_EQ(found == map.end(), !model.count(key)) << key;
                const std::string other = key_for(next(c.keys));
                ASSERT_EQ(map.find(other) == map.end(), !model.count(other)) << other;
                if (found != map.end()) {
                    map.erase(found);
                    model.erase(key);
                }
            } else if (op == Op::EraseInCopy) {
                ValueMap copy = map;
                ASSERT_EQ(copy.erase(key), model.erase(key)) << key;
                map = std::move(copy);
            } else if (op == Op::EraseFirst) {
                ASSERT_EQ(map.erase(model.begin()->first), 1u);
                model.erase(model.begin());
            } else if (op == Op::Append) {
                // A key after every other, appended at the end.
                const std::string last = "\xff" + std::to_string(step);
                map.emplace_hint(map.end(), last, Value::make_int(step));
                model.try_emplace(last, step);
            } else {
                const auto found = map.find(key);
                ASSERT_EQ(found == map.end(), !model.count(key)) << key;
                if (found != map.end()) ASSERT_EQ(found->second.int_value, model.at(key));
            }
            ASSERT_EQ(map.size(), model.size());
            if (step % c.walk_every == 0 || step == c.steps - 1) {
                const ValueMap copy = map;
                std::vector<std::string> expected;
                for (const auto& entry : model) expected.push_back(entry.first);
                ASSERT_EQ(keys_of(copy), expected);
                ASSERT_EQ(keys_of(map), expected);
                for (const auto& [k, v] : model) ASSERT_EQ(map.at(k).int_value, v) << k;
            }
        }
        // Erased down to a record's size, the map lists its keys and shares their layout.
        while (model.size() > 2) {
            ASSERT_EQ(map.erase(model.begin()->first), 1u);
            model.erase(model.begin());
        }
        std::vector<std::string> left;
        for (const auto& entry : model) left.push_back(entry.first);
        EXPECT_EQ(map.layout(), filled({left[1], left[0]}).layout());
        EXPECT_EQ(keys_of(map), left);
        map.clear();
        EXPECT_TRUE(map.empty());
        EXPECT_EQ(map.find(left[0]), map.end());
    }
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

// A record read at a site grows into a table with holes and shrinks back into a record: each
// read at the site finds the value held at that moment.
TEST(ValueMap, ASiteFollowsARecordThroughATableAndBack) {
    FieldSite site;
    ValueMap map = filled({"x", "y"});  // x 0
    ASSERT_EQ(map.find_at("x", site)->int_value, 0);
    for (int i = 0; i < 300; ++i) map["k" + std::to_string(i)] = Value::make_int(i);
    map["x"] = Value::make_int(7);
    for (int i = 0; i < 300; i += 2) map.erase("k" + std::to_string(i));
    ASSERT_EQ(map.find_at("x", site)->int_value, 7);
    for (int i = 1; i < 300; i += 2) {
        map.erase("k" + std::to_string(i));
        const Value* found = map.find_at("x", site);
        ASSERT_NE(found, nullptr) << i;
        ASSERT_EQ(found, &map.find("x")->second) << i;
        ASSERT_EQ(found->int_value, 7) << i;
    }
    EXPECT_EQ(keys_of(map), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(map.layout(), filled({"y", "x"}).layout());
    map.erase("x");
    EXPECT_EQ(map.find_at("x", site), nullptr);
}

// A new map read at a site that has seen its keys takes the layout that its key set has, and
// no other: the site's layout is not taken for a map of other keys.
TEST(ValueMap, ANewMapReadAtASiteHasItsKeySetsLayout) {
    FieldSite seen_site;
    ValueMap seen = filled({"a", "b"});
    ASSERT_NE(seen.find_at("b", seen_site), nullptr);
    const struct {
        std::vector<std::string> keys;
        int64_t expected;  // the value read under "b"; -1: absent
    } cases[] = {
        {{"b", "a"}, 0}, {{"a", "b"}, 1}, {{"a", "c"}, -1},     {{"c", "b"}, 1},
        {{"b"}, 0},      {{"a"}, -1},     {{"a", "b", "c"}, 1},
    };
    for (const auto& c : cases) {
        FieldSite site = seen_site;
        ValueMap fresh = filled(c.keys);
        const Value* found = fresh.find_at("b", site);
        if (c.expected == -1) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->int_value, c.expected);
        }
        EXPECT_EQ(fresh.layout(), filled(c.keys).layout());
        EXPECT_EQ(fresh.layout() == seen.layout(),
                  fresh.size() == 2 && fresh.count("a") && fresh.count("b"));
        // The site now answers for the fresh map from its layout alone.
        EXPECT_EQ(fresh.find_at("b", site), found);
    }
}

// A map made from a layout (an object literal's next record) holds that layout's keys in order,
// each Nil, shares the layout from the start, reads at a site like a map filled key by key, and
// forgets the layout once its keys change.
TEST(ValueMap, AMapMadeFromALayoutIsOneFilledKeyByKey) {
    const std::vector<std::vector<std::string>> key_sets = {
        {"x"}, {"y", "x"}, {"next", "val"}, {"c", "a", "b"}};
    for (const auto& keys : key_sets) {
        const ValueMap model = filled(keys);
        ValueMap made(*model.layout());
        EXPECT_EQ(made.layout(), model.layout());
        EXPECT_EQ(keys_of(made), keys_of(model));
        for (size_t slot = 0; slot < made.size(); ++slot) {
            EXPECT_EQ(made.value_in_slot(slot).kind, Value::Kind::Nil);
            made.value_in_slot(slot) = Value::make_int(int64_t(slot));
        }
        FieldSite site;
        ValueMap read_first = model;
        ASSERT_NE(read_first.find_at(keys[0], site), nullptr);
        const Value* found = made.find_at(keys[0], site);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found, &made.find(keys[0])->second);
        made["zz"] = Value();
        EXPECT_NE(made.layout(), model.layout());
        EXPECT_EQ(made.find_at(keys[0], site), &made.find(keys[0])->second);
    }
}

}  // namespace
}  // namespace quorvel

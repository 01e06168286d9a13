// The tile cache: least recently used out first, bounded by bytes.
#include <gtest/gtest.h>

#include "server/tile_cache.h"

namespace {

using tavrin::host::TileCache;

std::shared_ptr<const std::string> body(size_t n, char fill = 'x') {
    return std::make_shared<const std::string>(n, fill);
}

TEST(TileCache, EvictsTheLeastRecentlyUsedToStayWithinItsBytes) {
    TileCache cache(30);  // each entry: 1 byte of key, 9 of body
    cache.put("a", body(9));
    cache.put("b", body(9));
    cache.put("c", body(9));
    ASSERT_NE(cache.find("a"), nullptr);  // a is now the most recent
    cache.put("d", body(9));
    EXPECT_EQ(cache.find("b"), nullptr);
    for (const char* kept : {"a", "c", "d"}) EXPECT_NE(cache.find(kept), nullptr) << kept;
    EXPECT_EQ(cache.bytes(), 30u);
    // A large entry pushes out as many as it needs.
    cache.put("e", body(19));
    EXPECT_EQ(cache.entries(), 2u);
    EXPECT_LE(cache.bytes(), 30u);
    EXPECT_NE(cache.find("e"), nullptr);
}

TEST(TileCache, KeepsNothingLargerThanItselfAndReplacesAKeysBody) {
    struct Case {
        size_t capacity, body;
        bool kept;
    };
    for (const Case& c : {Case{0, 1, false}, Case{10, 10, false}, Case{10, 9, true}}) {
        TileCache cache(c.capacity);
        cache.put("k", body(c.body));
        EXPECT_EQ(cache.find("k") != nullptr, c.kept) << c.capacity << " " << c.body;
    }
    TileCache cache(100);
    cache.put("k", body(50, 'a'));
    cache.put("k", body(20, 'b'));
    EXPECT_EQ(cache.bytes(), 21u);
    EXPECT_EQ(*cache.find("k"), std::string(20, 'b'));
}

}  // namespace

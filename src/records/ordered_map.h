#pragma once
// The records' insertion-ordered hash map. Its entries sit in a std::vector
// instead of tsl's default std::deque: a deque takes a 512-byte block and a
// block map at its first insertion, which every station and BSSID record
// paid several times over for maps of a handful of entries. Like any vector,
// an insertion may move the entries: hold no reference across one.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

namespace tarnwick {

template <class Key, class T, class Hash = std::hash<Key>>
using OrderedMap = tsl::ordered_map<Key, T, Hash, std::equal_to<Key>, std::allocator<std::pair<Key, T>>,
                                    std::vector<std::pair<Key, T>>>;

// Counts of events per severity name ("Error", "Warning", ...).
using SeverityCounts = OrderedMap<std::string, int>;

}  // namespace tarnwick

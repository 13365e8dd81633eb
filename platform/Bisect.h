// The bisection of the sorted lists. CompareAt(i) orders item i against the
// key looked for (negative: the item sorts before it). True when an item
// equal to the key exists: Index is then the first equal item when
// duplicates are accepted, else the equal item the search met first. False:
// Index is the place where the key would be inserted.
#pragma once

namespace orvuzip {

template <class CompareAt>
bool BisectSorted(int count, bool acceptDuplicates, CompareAt compareAt, int& index) {
    int lo = 0;
    int hi = count - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = compareAt(mid);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                if (!acceptDuplicates) lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

}  // namespace orvuzip

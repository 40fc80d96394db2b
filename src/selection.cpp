// Selection of the h closest rows.
//
// The rows are ranked by (distance, row number): the stable order.  The h
// closest are those whose key is at most the h-th smallest key, the pivot; no
// full order is needed for a concentration step.  The pivot is found by a
// radix selection: distances are mapped to integers of the same order, a
// histogram locates the bucket that holds rank h, and only the rows of that
// bucket are ordered partially.  The histogram is the one that the distance
// kernel fills while it computes the distances (fixed buckets over the usual
// range of squared distances); when that bucket holds too many rows
// (distances far outside the usual range, many equal ones) a histogram over
// the distances' own range is made instead.
#include "selection.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "conventions.h"
#include "kernels.h"

namespace {

typedef std::pair<double, arma::uword> Keyed;  // (distance, row): ordered as the stable sort orders

std::uint64_t order_key(double x) {
    x += 0.0;  // -0 and +0 compare equal: give them one key
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return (u >> 63) ? ~u : (u | 0x8000000000000000ULL);
}

// The h-th smallest among the rows of bucket b, below of them in lower buckets.
Pivot pivot_in_bucket(const arma::vec& d, arma::uword h, std::size_t b, arma::uword below,
                      SelectBuffers& buf) {
    buf.rows.resize(buf.db.hist[b]);
    const std::size_t m = kernel_pick(buf.db.bucket.data(), d.n_elem, static_cast<std::uint16_t>(b),
                                      buf.rows.data());
    buf.cand.resize(m);
    for (std::size_t t = 0; t < m; ++t) {
        buf.cand[t] = Keyed(d(buf.rows[t]), buf.rows[t]);
    }
    std::nth_element(buf.cand.begin(), buf.cand.begin() + (h - below - 1), buf.cand.end());
    const Keyed& k = buf.cand[h - below - 1];
    return Pivot{k.first, static_cast<double>(k.second)};
}

// The bucket that holds rank h, and the number of rows in lower buckets.
std::size_t bucket_of_rank(const std::vector<std::uint32_t>& hist, arma::uword h, arma::uword& below) {
    std::size_t b = 0;
    below = 0;
    while (below + hist[b] < h) {
        below += hist[b];
        ++b;
    }
    return b;
}

// The h-th smallest key among the distances, from a histogram over their own
// range.  Fails as the stable index sort does when a distance is NaN.
Pivot select_pivot(const arma::vec& d, arma::uword h, SelectBuffers& buf) {
    double lo = 0.0, hi = 0.0;
    if (!kernel_range(d.memptr(), d.n_elem, &lo, &hi)) {
        throw std::logic_error(vendrel::msg_detected_nan);
    }
    const std::size_t n = d.n_elem;
    const std::uint64_t kmin = order_key(lo);
    const std::uint64_t range = order_key(hi) - kmin;
    int shift = 0;
    while ((range >> shift) >= histogram_buckets) {
        ++shift;
    }
    buf.db.hist.assign(static_cast<std::size_t>(range >> shift) + 1, 0);
    buf.db.bucket.resize(n);
    kernel_buckets(d.memptr(), n, kmin, shift, buf.db.bucket.data(), buf.db.hist.data());
    arma::uword below = 0;
    const std::size_t b = bucket_of_rank(buf.db.hist, h, below);
    return pivot_in_bucket(d, h, b, below, buf);
}

}  // namespace

Pivot pivot_of_closest(const arma::vec& d, arma::uword h, SelectBuffers& buf) {
    if (buf.db.filled && buf.db.nan) {
        throw std::logic_error(vendrel::msg_detected_nan);
    }
    if (buf.db.filled) {
        arma::uword below = 0;
        const std::size_t b = bucket_of_rank(buf.db.hist, h, below);
        // Few enough rows to order partially: at most 4096, or a sixteenth.
        if (buf.db.hist[b] <= std::max<std::size_t>(4096, d.n_elem / 16)) {
            return pivot_in_bucket(d, h, b, below, buf);
        }
    }
    return select_pivot(d, h, buf);
}

namespace {

// Sets smaller than this are ordered by comparison.
const arma::uword radix_order_least = 512;
const int radix_bits = 11;
const int radix_passes = 6;  // 6 x 11 bits cover the 64 bits of a key
// Most rows whose keys the sort keeps beside them (1 MB of keys).
const arma::uword radix_keys_most = arma::uword(1) << 17;
const std::size_t radix_size = std::size_t(1) << radix_bits;

}  // namespace

void order_rows(const double* d, arma::uvec& rows) {
    const arma::uword m = rows.n_elem;
    if (m < radix_order_least) {
        std::sort(rows.begin(), rows.end(), [d](arma::uword a, arma::uword b) {
            return d[a] < d[b] || (d[a] == d[b] && a < b);
        });
        return;
    }
    // Least significant digit first: every pass is stable, so rows of equal
    // key stay in ascending row number, as the comparison above orders them.
    // Up to radix_keys_most rows the keys travel with the rows (contiguous
    // reads); above, they are formed from d as each pass needs them, so that
    // the sort takes no memory beyond one buffer of rows.
    const bool keyed = m <= radix_keys_most;
    std::vector<std::uint64_t> key, key_buffer;
    if (keyed) {
        key.resize(m);
        key_buffer.resize(m);
        for (arma::uword t = 0; t < m; ++t) {
            key[t] = order_key(d[rows[t]]);
        }
    }
    std::vector<std::uint32_t> count(radix_passes * radix_size, 0);
    for (arma::uword t = 0; t < m; ++t) {
        const std::uint64_t k = keyed ? key[t] : order_key(d[rows[t]]);
        for (int pass = 0; pass < radix_passes; ++pass) {
            ++count[pass * radix_size + ((k >> (pass * radix_bits)) & (radix_size - 1))];
        }
    }
    const std::uint64_t key0 = order_key(d[rows[0]]);
    std::vector<arma::uword> buffer(m);
    arma::uword* from = rows.memptr();
    arma::uword* to = buffer.data();
    for (int pass = 0; pass < radix_passes; ++pass) {
        std::uint32_t* c = count.data() + pass * radix_size;
        const int shift = pass * radix_bits;
        if (c[(key0 >> shift) & (radix_size - 1)] == m) {
            continue;  // one digit for all: the pass would change nothing
        }
        std::uint32_t sum = 0;
        for (std::size_t b = 0; b < radix_size; ++b) {
            const std::uint32_t n = c[b];
            c[b] = sum;
            sum += n;
        }
        if (keyed) {
            for (arma::uword t = 0; t < m; ++t) {
                const std::uint32_t at = c[(key[t] >> shift) & (radix_size - 1)]++;
                to[at] = from[t];
                key_buffer[at] = key[t];
            }
            key.swap(key_buffer);
        } else {
            for (arma::uword t = 0; t < m; ++t) {
                const arma::uword row = from[t];
                to[c[(order_key(d[row]) >> shift) & (radix_size - 1)]++] = row;
            }
        }
        std::swap(from, to);
    }
    if (from != rows.memptr()) {
        std::copy(from, from + m, rows.memptr());
    }
}

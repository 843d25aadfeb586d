/*
 * Computes SHA-256, builds on it the HMAC that proves journal lines, and fetches the key it works
 * with. Input is gathered into blocks of 64 bytes, and whole blocks go to one of two compression
 * routines, picked once at program start by what the processor offers; both have to give the same
 * state for the same blocks. The HMAC hashes its two key pads once and starts each message from
 * copies of those states. The remaining helpers write digests as hex and draw random nonces.
 */
#include "journal/proof.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Other processors compile no intrinsics, and chosen_compress() then returns the portable routine
// without a test.
#define QUILLOW_SHA_EXTENSIONS 1
#endif

#include "journal/file_ops.h"
#include "sorting/paths.h"

namespace quillow::journal {

namespace {

// The round constants in round order; the portable rounds take one at a time, the vector rounds
// four.
constexpr std::uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n has to lie between 1 and 31, as a 32-bit value cannot be shifted by 32; the calls here use 2
// to 25.
constexpr std::uint32_t rotr(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Updates state in place and reads blocks * 64 bytes of any alignment, since each word is put
// together from its bytes, highest first: 61 62 63 80 gives 0x61626380.
void compress_portable(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks)
{
    for (; blocks > 0; --blocks, data += 64) {
        std::uint32_t w[64];
        for (int t = 0; t < 16; ++t) {
            w[t] = (std::uint32_t{data[4 * t]} << 24) | (std::uint32_t{data[4 * t + 1]} << 16) |
                   (std::uint32_t{data[4 * t + 2]} << 8) | std::uint32_t{data[4 * t + 3]};
        }
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t t1 =
                h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The rounds' result is added to the state the block began with, and that sum is where the
        // next block starts.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef QUILLOW_SHA_EXTENSIONS
// The processor's own SHA-256 rounds, where it has them: a journal line
// costs a fraction of a microsecond.
__attribute__((target("sha,sse4.1"))) void compress_sha(std::uint32_t* state, const std::uint8_t* data,
                                                        std::size_t blocks)
{
    // Reverses the bytes within each 32-bit lane: the message is big-endian, the processor
    // little-endian.
    const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // The round instruction wants the eight words grouped as ABEF and CDGH, not a to h as they are
    // stored; the shuffles after the loop undo this.
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef = state0;
        const __m128i cdgh = state1;
        __m128i w[4];
        for (int i = 0; i < 16; ++i) {
            // The four registers are a ring of the last sixteen schedule words: at i = 5, words 20
            // to 23 replace words 4 to 7 in w[1].
            __m128i& current = w[i % 4];
            if (i < 4) {
                current =
                    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), mask);
            } else {
                // The shifted pair supplies the words seven places back: at i = 5, words 13 to 16,
                // out of registers holding 12 to 15 and 16 to 19.
                const __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(w[i % 4], w[(i + 1) % 4]),
                                                  _mm_alignr_epi8(w[(i + 3) % 4], w[(i + 2) % 4], 4));
                current = _mm_sha256msg2_epu32(sum, w[(i + 3) % 4]);
            }
            __m128i message =
                _mm_add_epi32(current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 4 * i)));
            // One instruction does two rounds with the two low lanes, so the upper two are moved
            // down for the second call, where the state halves swap roles.
            state1 = _mm_sha256rnds2_epu32(state1, state0, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, message);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

bool has_sha_extensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // compress_sha() also uses byte shuffles from SSSE3 and a blend from SSE4.1, so the SHA bit
    // alone would not be enough.
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSE4_1) == 0 || (c & bit_SSSE3) == 0) {
        return false;
    }
    // The SHA bit sits in EBX of leaf 7; a processor without that leaf makes the call return 0.
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1U << 29)) != 0;
}
#endif

using Compress = void (*)(std::uint32_t*, const std::uint8_t*, std::size_t);

Compress chosen_compress()
{
#ifdef QUILLOW_SHA_EXTENSIONS
    if (has_sha_extensions()) {
        return compress_sha;
    }
#endif
    return compress_portable;
}

// Filled in while static objects are set up, so no static object of another source file may hash
// in its constructor: the pointer could still be null.
const Compress COMPRESS = chosen_compress();

} // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
}

void Sha256::compress(const std::uint8_t* blocks, std::size_t count)
{
    COMPRESS(state_.data(), blocks, count);
}

// Tops up a partly filled buffer, hashes whole blocks straight from the caller's memory and keeps
// the rest, so between calls 0 to 63 bytes are held. With 10 held, 150 more give 54 to the buffer,
// one direct block of 64, and 32 kept.
void Sha256::update(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    length_ += size;
    if (buffered_ > 0) {
        const std::size_t take = std::min(size, 64 - buffered_);
        std::memcpy(buffer_.data() + buffered_, bytes, take);
        buffered_ += take;
        bytes += take;
        size -= take;
        if (buffered_ < 64) {
            return;
        }
        compress(buffer_.data(), 1);
        buffered_ = 0;
    }
    if (size >= 64) {
        compress(bytes, size / 64);
        bytes += size - size % 64;
        size %= 64;
    }
    std::memcpy(buffer_.data(), bytes, size);
    buffered_ = size;
}

Digest Sha256::finish()
{
    // Taken before the padding, because the update() calls below add to length_ too.
    const std::uint64_t bits = length_ * 8;
    const std::uint8_t pad = 0x80;
    update(&pad, 1);
    const std::uint8_t zero[64] = {};
    // Zeros up to byte 56 of a block, leaving eight for the length. With 4 bytes held, 52 zeros
    // follow; with 60 held, 60 zeros run on into one more block.
    update(zero, (buffered_ <= 56 ? 56 : 120) - buffered_);
    std::uint8_t tail[8];
    for (int i = 0; i < 8; ++i) {
        tail[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    }
    // These eight bytes fill the block exactly, so this call compresses the last one and state_
    // holds the result. The object cannot take more input afterwards.
    update(tail, 8);
    Digest digest;
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
        }
    }
    return digest;
}

// The key is shorter than a block, so it is filled up with zeros. Each pad is one whole block and
// leaves nothing buffered.
Hmac::Hmac(const Digest& key)
{
    std::uint8_t inner_pad[64];
    std::uint8_t outer_pad[64];
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint8_t k = i < key.size() ? key[i] : 0;
        inner_pad[i] = static_cast<std::uint8_t>(k ^ 0x36);
        outer_pad[i] = static_cast<std::uint8_t>(k ^ 0x5c);
    }
    inner_.update(inner_pad, 64);
    outer_.update(outer_pad, 64);
}

// Works on copies, so one object serves many messages. The two views are hashed without a mark
// between them: "ab" with "c" gives the same result as "a" with "bc".
Digest Hmac::mac(std::string_view first, std::string_view second) const
{
    Sha256 inner = inner_;
    inner.update(first.data(), first.size());
    inner.update(second.data(), second.size());
    const Digest inner_digest = inner.finish();
    Sha256 outer = outer_;
    outer.update(inner_digest.data(), inner_digest.size());
    return outer.finish();
}

std::string hex_of(const Digest& digest)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = DIGITS[digest[i] >> 4];
        text[2 * i + 1] = DIGITS[digest[i] & 15];
    }
    return text;
}

sorting::NativeString key_path()
{
    const sorting::NativeString folder = state_folder();
    if (folder.empty()) {
        // Empty stands for no known folder; user_key() turns it into an error.
        return {};
    }
    return sorting::join_path<sorting::NativeChar>(sorting::NATIVE_PATH_RULES, folder,
                                                   sorting::to_native("journal.key"));
}

Digest user_key()
{
    const sorting::NativeString path = key_path();
    if (path.empty()) {
        throw sorting::SortError("Cannot keep the journal's key: no home folder is known (set HOME)");
    }
    return read_or_make_key(path);
}

std::string random_hex16()
{
    Digest bytes{};
    // Only the first 16 of the 32 bytes are random; the cut to 32 hex digits drops the zeros
    // behind them.
    fill_random(bytes.data(), 16);
    return hex_of(bytes).substr(0, 32);
}

} // namespace quillow::journal

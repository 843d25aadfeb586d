#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sorting/native_text.h"

// The proof that this user's Quillow wrote a journal: every line carries an
// HMAC-SHA-256, under a key of the user's own, of the line and of the proof
// of the line before it. Without the key nobody can write a line that
// passes, nor drop, reorder or splice lines of real journals.
namespace quillow::journal {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t size);
    Digest finish();

private:
    friend class Hmac;
    void compress(const std::uint8_t* blocks, std::size_t count);
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

class Hmac {
public:
    explicit Hmac(const Digest& key);
    // The HMAC of first followed by second.
    Digest mac(std::string_view first, std::string_view second) const;

private:
    Sha256 inner_; // after the key's inner pad
    Sha256 outer_; // after the key's outer pad
};

std::string hex_of(const Digest& digest);

// The user's key: a file of 32 random bytes in the state folder, readable
// by the user alone, made on first use. Throws sorting::SortError when it
// cannot be made or read, or when others could read or change it.
Digest user_key();

// The file that holds it: $XDG_STATE_HOME/quillow/journal.key, or
// %LOCALAPPDATA%\Quillow\journal.key.
sorting::NativeString key_path();

// 16 random bytes as hex: a journal's own nonce.
std::string random_hex16();

} // namespace quillow::journal

#pragma once

// The key of a de-identification run: read from a key file that only its
// owner can read, or made at random for the one run. The key is held here
// and in the keyed hash alone: never printed, never logged.

#include "deidentify.h"
#include "tlsstream.h"

#include <string>

// HMAC-SHA256 under the run's key (OpenSSL's, through tlsstream.h).
class HmacKey : public KeyedHash {
public:
    explicit HmacKey(const std::string& key)
        : hmac(key)
    {
    }
    void mac(std::string_view data, unsigned char out[32]) const override;

private:
    HmacSha256 hmac;
};

// The key file's bytes (a final line break left out) into key. False, and
// problem says why without a byte of the key, when the file cannot be read,
// holds nothing, or can be read or written by others than its owner.
bool readKeyFile(const std::string& path, std::string& key, std::string& problem);

// 32 random bytes for a run without a key file; false when the system
// gives none.
bool randomKey(std::string& key);

// The line said first on standard error by a run without a key file.
inline constexpr const char* RandomKeyNotice =
    "no --key-file: a random key for this run; its values will not match another run's";

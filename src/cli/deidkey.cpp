// The key of a de-identification run (deidkey.h): its file's mode checked through
// the seam before a byte is read, or 32 bytes from the system's random source.

#include "deidkey.h"

#include "inputfiles.h"
#include "systemseam.h"
#include "tlsstream.h"

#include <cstdio>

void HmacKey::mac(std::string_view data, unsigned char out[32]) const
{
    hmac.mac(data, out);
}

bool readKeyFile(const std::string& path, std::string& key, std::string& problem)
{
    // The mode first: a key others can read is refused before it is read.
    const sys::Result mode = sys::fileMode(path);
    if (!mode.done()) {
        problem = "cannot read the key file " + path + ": " + sys::errorText(mode.error);
        return false;
    }
    if (mode.value & 077) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", unsigned(mode.value));
        problem = "the key file " + path + " can be read by others than its owner (mode " + octal
                  + "): chmod 600 it";
        return false;
    }
    InputFile file(path);
    std::string bytes;
    if (!file.isOpen() || !file.readAll(bytes)) {
        problem = "cannot read the key file " + path + ": " + file.problem();
        return false;
    }
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
        bytes.pop_back();
    if (bytes.empty()) {
        problem = "the key file " + path + " holds no key";
        return false;
    }
    key = std::move(bytes);
    return true;
}

bool randomKey(std::string& key)
{
    unsigned char bytes[32];
    if (!cryptoRandom(bytes, sizeof bytes))
        return false;
    key.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return true;
}

#include "adtmessages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Message n of a run, 300 bytes, its segments ending in CR; time: MSH-7.
// Three results, then a note that pads the message to its size (ten bytes
// of it at least, at n in the millions).
std::string adtMessage(long n, const char* time)
{
    char text[512];
    int length = std::snprintf(
        text, sizeof text,
        "MSH|^~\\&|ADMIT|HOSP|LAB|HOSP|%s||ADT^A01^ADT_A01|C%ld|P|2.5.1\r"
        "EVN|A01|20260101120000\r"
        "PID|1||%ld^^^HOSP^MR||DOE%ld^JANE^Q||19800101|F|||1 Main St^^Springfield^IL^62701\r"
        "PV1|1|I|W^%ld^1\r"
        "OBX|1|NM|GLU||%ld.%ld|mmol/L\rOBX|2|NM|K||4.%ld|mmol/L\rOBX|3|NM|NA||1%02ld|mmol/L\r"
        "NTE|1||",
        time, n, 100000 + n, n % 1000, n % 40, 3 + n % 7, n % 10, n % 9, 30 + n % 20);
    std::string message(text, std::size_t(std::min(length, int(MessageSize) - 1)));
    message.resize(MessageSize - 1, 'x');
    message += '\r';
    return message;
}

// A file of messages from first, bytes long at least; time: their MSH-7.
void writeMessages(const std::string& path, std::size_t bytes, long first, const char* time)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::string block;
    for (long n = first; bytes > 0; ++n) {
        block += adtMessage(n, time);
        bytes -= std::min(bytes, MessageSize);
        if (block.size() >= (1 << 20) || bytes == 0) {
            if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) {
                std::perror(path.c_str());
                std::exit(2);
            }
            block.clear();
        }
    }
    std::fclose(file);
}

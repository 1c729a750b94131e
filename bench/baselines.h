#pragma once

// The load's message and the fixed acknowledgement that the bench's
// listeners send, shared by the bench and its baseline programs.

#include <string>

inline const std::string& baselineMessage()
{
    static const std::string message =
        "MSH|^~\\&|OBRANTIS|X|LIS|X|20260101||ADT^A01|1|P|2.5\r"
        "EVN|A01|20260101\rPID|1||12345^^^X^MR||DOE^JANE||19700101|F\r"
        "PV1|1|I|W^1^1\r";
    return message;
}

inline const std::string& baselineAck()
{
    static const std::string ack =
        "MSH|^~\\&|LIS|X|OBRANTIS|X|20260101||ACK^A01|1|P|2.5\rMSA|AA|1\r";
    return ack;
}

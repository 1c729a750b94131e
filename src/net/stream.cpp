/*
 * Hands plain TCP reads and writes to socketapi and returns its results unchanged.
 */
#include "stream.h"

std::string Stream::failureText(const socketapi::Result& result) const
{
    return socketapi::errorText(result.error);
}

socketapi::Result PlainStream::write(const char* data, std::size_t size)
{
    want = Want::Write;
    return socketapi::send(socket.handle(), data, size);
}

socketapi::Result PlainStream::read(char* buffer, std::size_t size)
{
    // Replaces an earlier write's want, so wantsRead() holds after WouldBlock.
    want = Want::Read;
    return socketapi::receive(socket.handle(), buffer, size);
}

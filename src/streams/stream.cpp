#include "stream.h"

std::string Stream::failureText(const sys::Result& result) const
{
    return sys::errorText(result.error);
}

sys::Result PlainStream::write(const char* data, std::size_t size)
{
    want = Want::Write;
    return sys::send(socket.handle(), data, size);
}

sys::Result PlainStream::read(char* buffer, std::size_t size)
{
    want = Want::Read;
    return sys::receive(socket.handle(), buffer, size);
}

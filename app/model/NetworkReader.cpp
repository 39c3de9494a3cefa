#include "app/model/NetworkReader.h"

namespace kestrine {

namespace {

NetworkReader& installedReader()
{
    static NetworkReader reader;
    return reader;
}

cv::Task<std::optional<CurrentNetwork>> noNetwork()
{
    co_return std::nullopt;
}

} // namespace

void setNetworkReader(NetworkReader reader)
{
    installedReader() = std::move(reader);
}

bool hasNetworkReader()
{
    return static_cast<bool>(installedReader());
}

cv::Task<std::optional<CurrentNetwork>> networkReader()
{
    // A copy: the reader may be replaced while a read is running.
    NetworkReader reader = installedReader();
    if (!reader)
        return noNetwork();
    return reader();
}

} // namespace kestrine

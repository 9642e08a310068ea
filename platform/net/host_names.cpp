// Host name look-up through the system's resolver (the hosts file first, as configured).
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/net/net.h"
#include "platform/net/net_internal.h"

namespace platform {

namespace {

// Folds the resolver's codes into the engine's. Both no-data codes mean that the name is known but
// has no address of the wanted kind; codes without a case count as unrecoverable.
int LookUpErrorOf(int code) {
    switch (code) {
        case EAI_NONAME:
            return kSocketErrorHostNotFound;
        case EAI_AGAIN:
            return kSocketErrorTryAgain;
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
            return kSocketErrorNoData;
        case EAI_FAMILY:
            return kSocketErrorFamilyNotSupported;
        case EAI_MEMORY:
            return kSocketErrorNoBufferSpace;
        default:
            return kSocketErrorNoRecovery;
    }
}

}  // namespace

// Blocks the calling thread while the resolver works. address is written only on success, and its
// port is left 0 for the caller to fill in.
bool ResolveHostName(const char* name, AddressFamily family, SocketAddress* address) {
    if (!net_detail::CheckStarted()) return false;
    if (name == nullptr || name[0] == '\0') return net_detail::FailWithError(kSocketErrorHostNotFound);
    addrinfo hints{};
    hints.ai_family = family == AddressFamily::IPv6 ? AF_INET6 : AF_INET;
    // Without a socket type the resolver would list each address once per type. The address found
    // serves datagram sockets as well.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(name, nullptr, &hints, &found);
    if (result != 0) return net_detail::FailWithError(LookUpErrorOf(result));
    *address = SocketAddress{};
    address->family = family;
    // The family hint guarantees which sockaddr type the first entry has, and the bytes stay in
    // network order.
    if (family == AddressFamily::IPv6)
        std::memcpy(address->bytes, &reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr, 16);
    else
        std::memcpy(address->bytes, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, 4);
    ::freeaddrinfo(found);
    return true;
}

}  // namespace platform

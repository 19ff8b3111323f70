/*
 * Names a reachability value; one outside the enumerators, possible through a cast, reads as not
 * reachable.
 */
#include "platform/store/network_reachability.h"

namespace platform::store {

std::string_view ToString(NetworkReachability reachability) {
    switch (reachability) {
    case NetworkReachability::NotReachable: return "NotReachable";
    case NetworkReachability::Reachable: return "Reachable";
    }
    return "NotReachable";
}

}  // namespace platform::store

#include "framework/connections/ip/ip_end_point.h"

namespace VelderFramework::Connections::IP {

std::string IPEndPoint::ToString() const { return address.ToString() + ":" + std::to_string(port); }

}  // namespace VelderFramework::Connections::IP

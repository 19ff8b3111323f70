#pragma once

#include <string>

#include "framework/framework_export.h"
#include "framework/representation/json_record.h"

namespace VelderFramework::Representation::JWT {

// The token's fixed header, serialised with both members in this order.
struct VELDER_FRAMEWORK_EXPORT JWTHeaderStruct {
    std::string alg = "HS256";
    std::string typ = "JWT";
};

VELDER_JSON_RECORD(JWTHeaderStruct, alg, typ)

}  // namespace VelderFramework::Representation::JWT

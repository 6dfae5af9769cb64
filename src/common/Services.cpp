// Storage of the process-wide services record.
#include "common/Services.h"

namespace zelk {

Services& Svc() {
    static Services services;
    return services;
}

}  // namespace zelk

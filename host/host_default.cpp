#include "host/host.h"

namespace host {

Host::Host() : Host(make_platform_backend()) {}

}  // namespace host

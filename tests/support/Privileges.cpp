#include "tests/support/Privileges.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace fotoshuttle::testing {

namespace {

bool SetPermissionOverride(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        const unsigned bit = 1u << (capability % 32);
        if (!on) {
            data[capability / 32].effective &= ~bit;
        } else if ((data[capability / 32].permitted & bit) != 0) {
            data[capability / 32].effective |= bit;
        } else {
            return false;
        }
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

bool DropPermissionOverride() {
    return SetPermissionOverride(false);
}

bool RestorePermissionOverride() {
    return SetPermissionOverride(true);
}

}  // namespace fotoshuttle::testing

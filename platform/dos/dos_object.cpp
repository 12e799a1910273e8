#include "platform/dos/dos_object.h"

#include <cassert>

#include "platform/dos/errors.h"
#include "platform/dos/locks.h"
#include "platform/dos/packets.h"
#include "platform/dos/read_args.h"

namespace dos {

// Each type is made and freed by the file that owns its record; a new type
// adds its pair of cases here.
APTR AllocDosObject(ULONG type, const TagItem* tags)
{
    (void)tags;  // none of the types made so far takes tags
    switch (type) {
    case DOS_RDARGS:
        return alloc_rdargs();
    case DOS_EXALLCONTROL:
        return alloc_exall_control();
    case DOS_FIB:
        return alloc_fib();
    case DOS_STDPKT:
        return alloc_standard_packet();
    default:
        SetIoErr(ERROR_NOT_IMPLEMENTED);
        return nullptr;
    }
}

void FreeDosObject(ULONG type, APTR object)
{
    if (!object)
        return;
    switch (type) {
    case DOS_RDARGS:
        free_rdargs(object);
        break;
    case DOS_EXALLCONTROL:
        free_exall_control(object);
        break;
    case DOS_FIB:
        free_fib(object);
        break;
    case DOS_STDPKT:
        free_standard_packet(object);
        break;
    default:
        assert(!"FreeDosObject of a type that AllocDosObject does not make");
        break;
    }
}

}  // namespace dos

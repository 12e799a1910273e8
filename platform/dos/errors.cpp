#include "platform/dos/errors.h"

#include "platform/exec/tasks.h"

namespace dos {

namespace {
exec::Process* self() { return static_cast<exec::Process*>(exec::FindTask(nullptr)); }
}  // namespace

LONG IoErr() { return self()->pr_Result2; }

LONG SetIoErr(LONG code)
{
    const LONG old = self()->pr_Result2;
    self()->pr_Result2 = code;
    return old;
}

}  // namespace dos

// The global error list, guarded by one lock.
#include "core/error_list.h"

#include <cstring>
#include <mutex>

#include "platform/exec/memory.h"

namespace core {

namespace {

std::mutex list_mutex;
ErrorRecord* head = nullptr;  // guarded by list_mutex
ErrorRecord* tail = nullptr;  // guarded by list_mutex; the last record, for appends

// An AllocVec copy of text ("" for null); null when out of memory.
char* copy_text(const char* text)
{
    const std::size_t length = text ? std::strlen(text) : 0;
    auto* copy = static_cast<char*>(exec::AllocVec(static_cast<exec::ULONG>(length + 1), exec::MEMF_ANY));
    if (copy) {
        if (length)
            std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

}  // namespace

// The texts go first because their pointers are read from the record. Kinds without texts pass
// null here.
void ErrorRecordDeleter::operator()(ErrorRecord* record) const
{
    exec::FreeVec(record->text);
    exec::FreeVec(record->secondText);
    exec::FreeVec(record);
}

ErrorRecordPtr alloc_error_record(ErrorKind kind, const char* text, const char* secondText)
{
    void* memory = exec::AllocVec(sizeof(ErrorRecord), exec::MEMF_CLEAR);
    if (!memory)
        return nullptr;
    // From here the smart pointer owns the record, so an early return below also frees a text
    // already copied.
    ErrorRecordPtr record(std::construct_at(static_cast<ErrorRecord*>(memory)));
    record->kind = kind;
    if (kind == ErrorKind::Synchronisation || kind == ErrorKind::Xpk || kind == ErrorKind::PartitionBlock) {
        record->text = copy_text(text);
        if (!record->text)
            return nullptr;
    }
    if (kind == ErrorKind::Xpk) {
        record->secondText = copy_text(secondText);
        if (!record->secondText)
            return nullptr;
    }
    return record;
}

void AppendErrorRecord(ErrorRecordPtr record)
{
    if (!record)
        return;
    record->next = nullptr;
    // The lock is taken before release, so until the list can take the record its smart pointer
    // still frees it.
    std::lock_guard lock(list_mutex);
    ErrorRecord* added = record.release();
    if (tail)
        tail->next = added;
    else
        head = added;
    tail = added;
}

void FreeErrorRecords()
{
    ErrorRecord* records;
    {
        // The chain is detached under the lock and freed outside it, so appending workers don't
        // wait for the freeing. Records appended meanwhile start a new list and survive this call.
        std::lock_guard lock(list_mutex);
        records = head;
        head = tail = nullptr;
    }
    while (records) {
        ErrorRecord* next = records->next;
        ErrorRecordDeleter{}(records);
        records = next;
    }
}

void for_each_error_record(const std::function<void(const ErrorRecord&)>& visit)
{
    // The mutex is not recursive: a visit that calls any function taking this lock, even
    // has_error_records, would lock it twice.
    std::lock_guard lock(list_mutex);
    for (const ErrorRecord* record = head; record; record = record->next)
        visit(*record);
}

bool has_error_records()
{
    // The answer holds only for the moment of the call, as another thread may append or empty the
    // list right after.
    std::lock_guard lock(list_mutex);
    return head != nullptr;
}

}  // namespace core

// The global list of errors that a read pass met and went on after: the
// stream lost and found again, a chunk the XPK library could not unpack, a
// tape block with an unexpected number. The reports print it after the
// operation; it is emptied when the next operation starts and at shutdown.
// Workers append while others may read, so every access takes the list's lock.
#pragma once

#include <functional>
#include <memory>

#include "core/bigsize.h"
#include "platform/exec/types.h"

namespace core {

enum class ErrorKind : exec::WORD {
    Synchronisation = 1,  // the stream lost its synchronisation
    Xpk = 2,              // the XPK library failed to unpack or decrypt a chunk
    StreamerBlock = 3,    // the streamer delivered a block with an unexpected number
    PartitionBlock = 4,   // an image record named a block outside the partition or out of order
};

struct ErrorRecord {
    ErrorRecord* next = nullptr;  // null at the end of the list
    ErrorKind kind = ErrorKind::Synchronisation;
    char* text = nullptr;        // owned; Synchronisation: the file; Xpk: the library's message; PartitionBlock: the device
    char* secondText = nullptr;  // owned; Xpk: the file; otherwise null
    exec::LONG number = 0;       // Synchronisation: non-zero when found again; Xpk: error number; StreamerBlock, PartitionBlock: block found
    exec::LONG secondNumber = 0;  // Synchronisation: synchronisation offset; StreamerBlock: block expected;
                                  // PartitionBlock: the partition's block count
    BigSize position;             // Synchronisation, Xpk: position in the backup stream
};

struct ErrorRecordDeleter {
    void operator()(ErrorRecord* record) const;  // frees the record and its texts
};
using ErrorRecordPtr = std::unique_ptr<ErrorRecord, ErrorRecordDeleter>;

// A cleared record with its own copies of the texts its kind carries: the
// file for Synchronisation, message and file for Xpk, the device for
// PartitionBlock, none for
// StreamerBlock. A text not known (null) is stored empty, never null.
// Null when out of memory; the worker then reports that instead.
ErrorRecordPtr alloc_error_record(ErrorKind kind, const char* text, const char* secondText);

// Appends at the end of the list, which then owns the record. Thread-safe.
void AppendErrorRecord(ErrorRecordPtr record);
// Frees every record with its texts and empties the list. Thread-safe.
void FreeErrorRecords();

// Calls visit for every record in the order they were appended, holding the
// list's lock: visit must not append or free.
void for_each_error_record(const std::function<void(const ErrorRecord&)>& visit);
bool has_error_records();

}  // namespace core

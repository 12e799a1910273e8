/*
 * Copies a medium state into a task message's payload and back, field by field; both directions
 * must use the same offsets and field types.
 */
#include "engine/receiver_medium_state.h"

#include <cstring>

namespace engine {

namespace {

template <typename T>
void put(core::TaskMessage& message, std::size_t offset, const T& value)
{
    // The length comes from the field's type, so a wider one can reach its neighbour: status at 30
    // has two bytes before blocks at 32.
    std::memcpy(message.payload + offset, &value, sizeof value);
}

template <typename T>
void get(const core::TaskMessage& message, std::size_t offset, T& value)
{
    std::memcpy(&value, message.payload + offset, sizeof value);
}

}  // namespace

void put_receiver_medium2_state(core::TaskMessage& message, const ReceiverMedium2State& state)
{
    put(message, 0, state.position);
    put(message, 8, state.freeBytes);
    put(message, 16, state.totalBytes);
    // Fills one byte; byte 31 keeps what the message held.
    put(message, 30, state.status);
    put(message, 32, state.blocks);
    put(message, 36, state.number);
}

ReceiverMedium2State get_receiver_medium2_state(const core::TaskMessage& message)
{
    ReceiverMedium2State state;
    get(message, 0, state.position);
    get(message, 8, state.freeBytes);
    get(message, 16, state.totalBytes);
    get(message, 30, state.status);
    get(message, 32, state.blocks);
    get(message, 36, state.number);
    return state;
}

}  // namespace engine

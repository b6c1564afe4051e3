/*
 * Maps four BIOS key codes to receiver calls; the result tells the caller whether the key was
 * taken or is still to be handled.
 */
#include "station/receiver_controls.h"

namespace station {

bool tuneReceiver(ReceiverFeed& receiver, uint16_t key)
{
    switch (key) {
    case kBiosPageUp:
        receiver.jump(+1);
        return true;
    case kBiosPageDown:
        receiver.jump(-1);
        return true;
    case kBiosCtrlLeft:
        receiver.nudge(-kNudgeHz);
        return true;
    case kBiosCtrlRight:
        receiver.nudge(+kNudgeHz);
        return true;
    default:
        return false;
    }
}

} // namespace station

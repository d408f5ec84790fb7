#pragma once
// Statuses of the sensor link and the sensor commands. Every sensor operation returns 0
// on success or one of these negative values; raw statuses from the sensor itself are
// brought into this family by PTStatusMap.

constexpr int PTSuccess = 0;
constexpr int PTErrUnmapped = -1001;     // raw sensor status outside every known range
constexpr int PTErrBadArgument = -1004;  // null context or null required pointer
constexpr int PTErrNoMemory = -1007;     // no memory for the context
constexpr int PTErrTooLong = -1008;      // request longer than the link can carry
constexpr int PTErrBadDataType = -1036;  // template of an unknown type
constexpr int PTErrBadReply = -1037;     // reply of an unexpected form, or too short
constexpr int PTErrTimeout = -1041;      // nothing came from the sensor in time
constexpr int PTErrNoMatch = -1043;      // search found no matching finger
constexpr int PTErrLink = -1057;         // link or protocol failure, or the link is closed

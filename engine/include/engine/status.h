// Status codes and events. Every procedure of every module returns one 16-bit status: 0 is
// success, small values are states and events that polls return and the engine dispatches, and
// values from 1000 up are errors. The user's text for each code lives in the error-text module.
#pragma once

#include <cstdint>

using Status = uint16_t;

inline constexpr Status STATUS_SUCCESS = 0;

inline constexpr Status ENG_EVENT_NONE = 0;  // nothing happened; the engine keeps it from the host
// connection established; a transport on its poll after the TTY phase, passed up through the
// protocol drivers and the WinStation driver
inline constexpr Status ENG_EVENT_CONNECTED = 1;
// the server ended the connection; WinStation driver; stops the session loop
inline constexpr Status ENG_EVENT_BROKEN_BY_HOST = 2;
// the client ended the connection; the engine stops polling the WinStation driver and passes it on
// once, but its loop runs on until the host disconnects
inline constexpr Status ENG_EVENT_BROKEN_BY_CLIENT = 3;
// modem initialising; dialer protocol driver
inline constexpr Status ENG_EVENT_MODEM_INITIALIZING = 4;
inline constexpr Status ENG_EVENT_MODEM_DIALING = 5;      // dialling; dialer
inline constexpr Status ENG_EVENT_MODEM_WAITING = 6;      // waiting for the answer; dialer
inline constexpr Status ENG_EVENT_MODEM_NO_RESPONSE = 7;  // the modem does not answer; dialer
inline constexpr Status ENG_EVENT_MODEM_ERROR = 8;      // the modem answered with an error; dialer
inline constexpr Status ENG_EVENT_NO_DIAL_TONE = 9;     // no dial tone; dialer
inline constexpr Status ENG_EVENT_REDIAL_WAIT = 10;     // waiting before a redial; dialer
inline constexpr Status ENG_EVENT_VOICE_DETECTED = 11;  // a voice answered; dialer
inline constexpr Status ENG_EVENT_BUSY = 12;            // line busy; dialer
inline constexpr Status ENG_EVENT_TERMINATE_CALL = 13;  // the call is being ended; dialer
inline constexpr Status ENG_EVENT_REDIALING = 14;       // time-out, redialling; dialer
// byte stream open, TTY phase; a transport's first poll, the dialer in TTY mode
inline constexpr Status ENG_EVENT_TTY_CONNECTED = 15;
inline constexpr Status ENG_EVENT_OUT_OF_RETRIES = 16;  // redial attempts used up; dialer
// reconnection to another server; handled by the engine and the hosts, raised by no module of the
// system
inline constexpr Status ENG_EVENT_RECONNECTING = 17;
inline constexpr Status ENG_EVENT_WORK_PENDING = 18;  // queued work is due; WinStation driver poll
inline constexpr Status ENG_EVENT_REBOOT_KEY = 19;    // Ctrl+Alt+Del was swallowed; VNTKBD
inline constexpr Status ENG_EVENT_CTRL_BREAK = 20;    // Ctrl+Break was pressed; VNTKBD
// nothing to do; every poll, read and pending routine, and hook removal when the hook is absent
inline constexpr Status ENG_EVENT_IDLE = 21;
inline constexpr Status ENG_EVENT_MENU_KEY = 22;  // Alt pressed and released alone; VNTKBD
// a question for the host's status callback, whose answer is returned; raised by no module of the
// system
inline constexpr Status ENG_EVENT_HOST_QUERY = 23;
// data began to go out; transport poll; consumed by the engine
inline constexpr Status ENG_EVENT_SEND_STARTED = 26;
// an output buffer was written completely; transport poll; consumed by the engine
inline constexpr Status ENG_EVENT_SEND_DONE = 27;
// first data after a quiet time; transport poll; consumed by the engine
inline constexpr Status ENG_EVENT_RECEIVE_STARTED = 28;
// first empty read after data; transport poll; consumed by the engine
inline constexpr Status ENG_EVENT_RECEIVE_IDLE = 29;
// sent data unacknowledged for 5000 ms; reliable-delivery driver; consumed by the engine
inline constexpr Status ENG_EVENT_SEND_STALLED = 30;
// the session reached its interactive phase; raised by the engine itself
inline constexpr Status ENG_EVENT_SESSION_READY = 32;
inline constexpr Status ENG_EVENT_HOTKEY1 = 900;  // hotkey 1 pressed; VNTKBD
inline constexpr Status ENG_EVENT_HOTKEY2 = 901;  // hotkey 2 pressed; VNTKBD
// a third hotkey; handled by the hosts, raised by no module of the system
inline constexpr Status ENG_EVENT_HOTKEY3 = 902;
// send Ctrl+Alt+Del to the server; handled by the engine
inline constexpr Status ENG_EVENT_SEND_CTRL_ALT_DEL = 903;
inline constexpr Status ENG_EVENT_SEND_CTRL_ESC = 904;   // send Ctrl+Esc; handled by the engine
inline constexpr Status ENG_EVENT_SEND_ALT_ESC = 905;    // send Alt+Esc; handled by the engine
inline constexpr Status ENG_EVENT_SEND_TAB = 906;        // send Tab; handled by the engine
inline constexpr Status ENG_EVENT_SEND_SHIFT_TAB = 907;  // send Shift+Tab; handled by the engine
// send Ctrl+Shift+Esc; handled by the engine
inline constexpr Status ENG_EVENT_SEND_CTRL_SHIFT_ESC = 908;

// Errors.
// module file missing or unreadable; both loaders
inline constexpr Status ERR_DDL_NOT_FOUND = 1000;
inline constexpr Status ERR_NO_MEMORY = 1001;    // an allocation failed; every module
inline constexpr Status ERR_BAD_OVERLAY = 1002;  // DOS load-overlay failed; both loaders
// no such procedure in a module's table; engine request routing
inline constexpr Status ERR_BAD_PROC_INDEX = 1003;
// the caller's buffer is short; the size needed is given back
inline constexpr Status ERR_BUFFER_TOO_SMALL = 1004;
// heap block header damaged; VNTCLIB heap
inline constexpr Status ERR_CORRUPT_MEMORY_HEADER = 1005;
// heap block trailer damaged; VNTCLIB heap
inline constexpr Status ERR_CORRUPT_MEMORY_TRAILER = 1006;
inline constexpr Status ERR_CORRUPT_FREE_HEADER = 1007;     // free-block header damaged
inline constexpr Status ERR_CORRUPT_SEGMENT_HEADER = 1008;  // segment header damaged
inline constexpr Status ERR_MEMORY_ALREADY_FREE = 1009;     // a block was freed twice; VNTCLIB heap
// a block was freed by the wrong routine; VNTCLIB heap
inline constexpr Status ERR_MEMORY_TYPE_MISMATCH = 1010;
inline constexpr Status ERR_NULL_POINTER = 1011;         // a null pointer was passed
inline constexpr Status ERR_IO_PENDING = 1012;           // the transport cannot take output now
inline constexpr Status ERR_INVALID_BUFFER_SIZE = 1013;  // a buffer size is out of range
// the call does not fit the current mode (keyboard, video)
inline constexpr Status ERR_INVALID_MODE = 1014;
inline constexpr Status ERR_NOT_OPEN = 1015;  // the object is not open (keyboard hooks out)
// no room to send now; the caller keeps the data and retries
inline constexpr Status ERR_NO_OUTPUT_BUFFER = 1016;
inline constexpr Status ERR_DDL_PROC_NOT_FOUND = 1017;  // a module procedure is missing
// a module image needs 262,141 bytes or more; both loaders
inline constexpr Status ERR_DDL_TOO_LARGE = 1018;
// a module claims more resident memory than was loaded; ModuleLoad
inline constexpr Status ERR_CORRUPTED_DDL = 1019;
inline constexpr Status ERR_OPEN_FAILED = 1020;  // a file or device could not be opened (event log)
inline constexpr Status ERR_INVALID_HANDLE = 1021;  // an unknown handle
// no virtual driver on that channel; engine request routing
inline constexpr Status ERR_VD_NOT_FOUND = 1022;
// the WinStation driver's file name is missing in MODULE.INI
inline constexpr Status ERR_WD_NAME_NOT_FOUND = 1023;
// a protocol driver's file name is missing in MODULE.INI
inline constexpr Status ERR_PD_NAME_NOT_FOUND = 1024;
// the display order stream is out of step; display drivers
inline constexpr Status ERR_PICTOLAN_OUT_OF_SYNC = 1025;
inline constexpr Status ERR_MOUSE_NOT_AVAILABLE = 1026;  // no mouse driver; every VNTMOUSE routine
inline constexpr Status ERR_INVALID_REQUEST = 1027;      // unknown information class or argument
inline constexpr Status ERR_QUEUE_FULL = 1028;           // a queue is full (mouse events)
// a protocol driver was loaded with no driver below it
inline constexpr Status ERR_INVALID_DDL_LOAD = 1029;
// a driver failed with a text of its own; the engine fetches it
inline constexpr Status ERR_PD_ERROR = 1030;
inline constexpr Status ERR_VD_ERROR = 1031;            // a virtual driver failed
inline constexpr Status ERR_ALREADY_OPEN = 1032;        // the object is open already
inline constexpr Status ERR_PORT_NOT_AVAILABLE = 1033;  // the serial port cannot be used
inline constexpr Status ERR_COMM_IO = 1034;             // serial input/output error
inline constexpr Status ERR_PICTOLAN_CACHE = 1035;      // display cache failure; display drivers
inline constexpr Status ERR_BAD_FILE = 1036;            // a file has the wrong form
// a required INI file is missing, or FILES= is below 30; host
inline constexpr Status ERR_FARSCOPE_INI_NOT_FOUND = 1037;
inline constexpr Status ERR_APPSRV_INI_NOT_FOUND = 1038;  // APPSRV.INI missing
inline constexpr Status ERR_MODULE_INI_NOT_FOUND = 1039;  // MODULE.INI missing
inline constexpr Status ERR_MODEM_INI_NOT_FOUND = 1040;   // MODEM.INI missing
inline constexpr Status ERR_LAN_NOT_AVAILABLE = 1041;     // the network is not there
// the entry's transport has no support on this machine; transports
inline constexpr Status ERR_TRANSPORT_NOT_AVAILABLE = 1042;
inline constexpr Status ERR_INVALID_PARAMETER = 1043;  // a bad argument
// an engine procedure needs the WinStation driver and none is loaded
inline constexpr Status ERR_NO_WD_LOADED = 1044;
inline constexpr Status ERR_NOT_CONNECTED = 1045;  // disconnect without a connection; engine
// a virtual driver is not loaded, or declines by configuration
inline constexpr Status ERR_VD_NOT_LOADED = 1046;
inline constexpr Status ERR_ALREADY_CONNECTED = 1047;  // connect while connected; engine
inline constexpr Status ERR_ENGINE_NOT_FOUND = 1048;   // the engine module cannot be found
// the connection entry is not in APPSRV.INI; host connection loader
inline constexpr Status ERR_ENTRY_NOT_FOUND = 1049;
// the entry names no transport; host connection loader
inline constexpr Status ERR_ENTRY_PD_NOT_FOUND = 1050;
// the entry names no WinStation driver; host connection loader
inline constexpr Status ERR_ENTRY_WD_NOT_FOUND = 1051;
// a protocol driver's MODULE.INI section is missing
inline constexpr Status ERR_PD_SECTION_NOT_FOUND = 1052;
// the WinStation driver's MODULE.INI section is missing
inline constexpr Status ERR_WD_SECTION_NOT_FOUND = 1053;
// the entry's device section is missing in FARSCOPE.INI
inline constexpr Status ERR_DEVICE_SECTION_NOT_FOUND = 1054;
// a virtual driver's MODULE.INI section is missing
inline constexpr Status ERR_VD_SECTION_NOT_FOUND = 1055;
// a virtual driver's file name is missing in MODULE.INI
inline constexpr Status ERR_VD_NAME_NOT_FOUND = 1056;
// [Farscope] missing in APPSRV.INI
inline constexpr Status ERR_APPSRV_CLIENT_SECTION_NOT_FOUND = 1057;
// [Farscope] missing in FARSCOPE.INI
inline constexpr Status ERR_FARSCOPE_CLIENT_SECTION_NOT_FOUND = 1058;
// [Hotkey Shift States] missing in MODULE.INI
inline constexpr Status ERR_HOTKEY_SHIFT_SECTION_NOT_FOUND = 1059;
// [Hotkey Keys] missing in MODULE.INI
inline constexpr Status ERR_HOTKEY_KEYS_SECTION_NOT_FOUND = 1060;
// [KeyboardLayout] missing in MODULE.INI
inline constexpr Status ERR_KEYBOARD_LAYOUT_SECTION_NOT_FOUND = 1061;
// the client window process is invalid (Windows host)
inline constexpr Status ERR_INVALID_CLIENT_WINDOW = 1062;
// the client window process does not answer (Windows host)
inline constexpr Status ERR_CLIENT_WINDOW_NOT_RESPONDING = 1063;
// plain data arrived where encrypted data was expected; encryption driver
inline constexpr Status ERR_UNENCRYPTED_DATA = 1064;
inline constexpr Status ERR_CONNECTION_DROPPED = 1069;  // the reliable-delivery retry time ran out
// a virtual driver declines to load; the host goes on without it
inline constexpr Status ERR_VD_DISABLED = 1070;
// no server browser answered; name resolvers
inline constexpr Status ERR_BROWSER_UNREACHABLE = 1071;
inline constexpr Status ERR_PROTOCOL_NOT_AVAILABLE = 1072;  // the network protocol is missing
// no name resolver or no address for the server name; transport framework
inline constexpr Status ERR_NAME_NOT_RESOLVED = 1073;
// a 7-bit data path was detected; framing protocol driver, reported through the polls above it
inline constexpr Status ERR_SEVEN_BIT_PATH = 1074;
// the server's WinStation data does not accept this client type (no text); WinStation driver poll
inline constexpr Status ERR_CLIENT_TYPE_REFUSED = 1076;
// the server requires encryption this client lacks
inline constexpr Status ERR_ENCRYPTION_UNSUPPORTED = 1077;
// the server lacks the encryption the client requires
inline constexpr Status ERR_ENCRYPTION_REFUSED = 1078;
// stored password dropped because of the encryption level; host connection loader
inline constexpr Status ERR_STORED_CREDENTIALS = 1079;
// the override list could not be turned into the image; host
inline constexpr Status ERR_BAD_OVERRIDES = 1080;
// the entry's section is missing while building the image; host
inline constexpr Status ERR_MISSING_CONNECTION_SECTION = 1081;
inline constexpr Status ERR_COMBINE_ENTRIES = 1082;  // merging two sections failed; host
// the client section is missing while building the image; host
inline constexpr Status ERR_MISSING_CLIENT_SECTION = 1083;
inline constexpr Status ERR_ADD_ENTRY_SECTION = 1084;   // adding an entry failed; host
inline constexpr Status ERR_ADD_HEADER_SECTION = 1085;  // adding a section header failed; host
inline constexpr Status ERR_CONCAT_SECTIONS = 1086;     // joining sections failed; host
// a section is missing while building the image; host
inline constexpr Status ERR_MISSING_SECTION = 1087;
// one section name occurs a fourth time among the INI files' sections while the image is built;
// host
inline constexpr Status ERR_REPEATED_SECTIONS = 1088;
// a virtual driver's configuration is bad; the host goes on without it
inline constexpr Status ERR_BAD_DRIVER_CONFIG = 1089;
inline constexpr Status ERR_MISMATCHED_ENCRYPTION = 1090;  // encryption settings disagree
// out of memory with sound and the 256-colour display driver configured; host
inline constexpr Status ERR_MEMORY_SOUND_VESA = 1097;
inline constexpr Status ERR_MEMORY_SOUND = 1098;  // out of memory with sound configured; host
// out of memory with the 256-colour display driver configured; host
inline constexpr Status ERR_MEMORY_VESA = 1099;
inline constexpr Status ERR_MEMORY_OTHER = 1100;  // out of memory otherwise; host
// no XMS driver, or upper memory use is off; VNTXMS
inline constexpr Status ERR_XMS_NOT_AVAILABLE = 2101;
// size 0, a handle outside 1 to 10, or a handle not in use; VNTXMS
inline constexpr Status ERR_XMS_BAD_REQUEST = 2102;
inline constexpr Status ERR_XMS_NO_HANDLE = 2103;  // all ten block slots are in use; VNTXMS
// the XMS driver refused the allocation; VNTXMS
inline constexpr Status ERR_XMS_ALLOC_FAILED = 2104;
// the XMS driver refused a move or resize; VNTXMS
inline constexpr Status ERR_XMS_MOVE_FAILED = 2105;

// Codes 1065 to 1068, 1075 and 1091 to 1096 are not assigned.

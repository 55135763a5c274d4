// A device vendor's header of the kind a program includes next to the serial link: its own
// Win32-looking types and values, as such headers often declare them.
#pragma once

typedef unsigned long DWORD;
typedef int BOOL;
typedef void* HANDLE;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef struct _OVERLAPPED {
    unsigned long vendorOffset;
    HANDLE vendorEvent;
} OVERLAPPED;

enum VendorParity { NOPARITY = 10, ODDPARITY, EVENPARITY };

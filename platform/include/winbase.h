// kernel32 and advapi32 base services, gathered as Windows' winbase.h gathers its api sets.
#pragma once

#include <windef.h>
#include <winerror.h>
#include <errhandlingapi.h>
#include <handleapi.h>
#include <sysinfoapi.h>
#include <heapapi.h>
#include <stringapiset.h>
#include <fileapi.h>
#include <ioapiset.h>
#include <profileapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>
#include <memoryapi.h>
#include <libloaderapi.h>
#include <securitybaseapi.h>

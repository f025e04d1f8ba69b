// Files as DOS has them: opened by name in the current directory, used
// through a handle, every failure an error code (0 is success). One
// implementation per platform; the tests supply a fake that can fail any
// operation.
#pragma once
#include <cstdint>

#include "text.h"

using OsHandle = int16_t;

// Code 101 always means the disk is full (the output was not written in
// full); the others are the platform's own.
constexpr uint16_t kDiskFull = 101;

// "CON" (any case) is the console device: its writes go to the screen at
// the console's cursor.
uint16_t OsOpenRead(const Text& name, OsHandle& handle);
uint16_t OsCreate(const Text& name, OsHandle& handle);  // truncates an existing file
// got is 0 at the end of the file.
uint16_t OsRead(OsHandle handle, uint8_t* buffer, uint16_t size, uint16_t& got);
// Everything or an error: a write the disk cannot take in full is 101.
uint16_t OsWrite(OsHandle handle, const uint8_t* buffer, uint16_t size);
uint16_t OsClose(OsHandle handle);
uint16_t OsDelete(const Text& name);

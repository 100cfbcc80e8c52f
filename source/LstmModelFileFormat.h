#pragma once

#include "LstmModel.h"

#include <array>
#include <cstddef>

/** Byte layout of a ".qrv" network file, shared by the processor's loader and the file writer.
    Numbers are little-endian IEEE binary32; texts are ISO 8859-1 bytes ending at a zero byte inside
    their field. The post-filter runs to the end of the file. */
namespace QrvFileFormat
{
struct TextField
{
    std::size_t offset;
    std::size_t size; // the text holds at most size - 1 characters plus its zero byte
};

constexpr std::size_t textFieldCount = 5;
constexpr std::array<TextField, textFieldCount> textFields { { { 4, 11 }, { 16, 32 }, { 48, 16 }, { 64, 16 }, { 96, 16 } } };

constexpr std::size_t modelTypeOffset = 15;     // signed 8-bit
constexpr std::size_t leadingBytesOffset = 0;   // not interpreted
constexpr std::size_t leadingBytesSize = 4;
constexpr std::size_t reservedBytesOffset = 80; // not interpreted
constexpr std::size_t reservedBytesSize = 16;
constexpr std::size_t headerSize = 112;

constexpr std::size_t floatSize = 4;
constexpr std::size_t lstmBlockOffset = headerSize;
constexpr std::size_t lstmBlockFloats = LstmModel::fileBlockSize; // 1204
constexpr std::size_t preFilterOffset = lstmBlockOffset + lstmBlockFloats * floatSize; // 4928
constexpr std::size_t preFilterTaps = 128;                         // stored last tap first
constexpr std::size_t postFilterOffset = preFilterOffset + preFilterTaps * floatSize; // 5440
constexpr std::size_t fixedPartFloats = postFilterOffset / floatSize; // 1360
constexpr std::size_t smallestFileSize = postFilterOffset + floatSize; // one post-filter tap

/** Number of post-filter taps in a file of the given size: whole floats behind the fixed part
    (1 to 3 bytes after the last whole float are ignored); 0 for a file too short to hold one. */
constexpr std::size_t postFilterTapCount(std::size_t fileSize) noexcept
{
    return fileSize / floatSize > fixedPartFloats ? fileSize / floatSize - fixedPartFloats : 0;
}

/** Model types from this value on are refused by the loader. */
constexpr int firstRefusedModelType = 20;
/** Model types up to this value get minimum-phase filters. */
constexpr int lastMinimumPhaseModelType = 9;
/** The model type that runs without pre-shaper and post-filter. */
constexpr int reducedChainModelType = 10;
} // namespace QrvFileFormat

#pragma once

// The program's own sentences, shown to the user exactly as written here. A
// sentence about one path or name takes it in parentheses after a space:
// Error::message(kSizeChanged, path) reads "압축 중 파일 크기가 바뀌었습니다 (path)".
// The reader's fixed English texts sit with their error kinds in error.cpp.

#include <string_view>

namespace quorvel::messages {

// Fewer than three arguments.
inline constexpr std::string_view kChooseArguments = "작업과 저장 폴더, 원본을 선택하세요";
// The operation word is neither "pack" nor "unpack".
inline constexpr std::string_view kUnknownOperation = "알 수 없는 작업입니다";
// "unpack" with other than one archive.
inline constexpr std::string_view kChooseOneArchive = "ZIP 파일 하나를 선택하세요";
// (the name in quoted form) A name Windows cannot use.
inline constexpr std::string_view kUnusableName = "Windows에서 사용할 수 없는 파일명입니다";
// (the walked path) pack met a link or special file.
inline constexpr std::string_view kLinkOrSpecialFile = "링크 또는 특수 파일을 압축할 수 없습니다";
// (the entry name) Two names Windows would show as one.
inline constexpr std::string_view kSameNameOnWindows = "Windows에서 같은 이름으로 표시됩니다";
// (the walked path) A file changed size while it was packed.
inline constexpr std::string_view kSizeChanged = "압축 중 파일 크기가 바뀌었습니다";
// (the value in quoted form) QUORVEL_NAME_ENCODING names no encoding unpack reads.
inline constexpr std::string_view kUnknownNameEncoding = "알 수 없는 파일명 인코딩입니다";
// (the stored name in quoted form) A name the chosen encoding cannot read.
inline constexpr std::string_view kUnreadableName = "선택한 인코딩으로 읽을 수 없는 파일명입니다";
// (the entry name as read) unpack met a link or special entry.
inline constexpr std::string_view kLinkOrSpecialEntry = "링크 또는 특수 항목을 풀 수 없습니다";

}  // namespace quorvel::messages

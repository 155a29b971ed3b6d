#pragma once

// The program's own sentences, shown to the user exactly as written here. A
// sentence about one path or name takes it in parentheses after a space:
// Error::message(kSizeChanged, path) reads "압축 중 파일 크기가 바뀌었습니다 (path)".
// The English texts of the error kinds sit with those kinds in error.cpp; the
// archive writer's own English texts, which have no kind, are at the end.
//
// Each sentence has its own type, so an error built from one remembers which
// sentence it carries (Error::sentence) and a front end can be told what
// happened without reading the text.

#include <string_view>

namespace quorvel::messages {

struct Sentence {
  std::string_view text;
};

// Fewer than three arguments.
inline constexpr Sentence kChooseArguments{"작업과 저장 폴더, 원본을 선택하세요"};
// The operation word is neither "pack" nor "unpack".
inline constexpr Sentence kUnknownOperation{"알 수 없는 작업입니다"};
// "unpack", "list" or "test" with other than one archive.
inline constexpr Sentence kChooseOneArchive{"ZIP 파일 하나를 선택하세요"};
// (the name in quoted form) A name Windows cannot use.
inline constexpr Sentence kUnusableName{"Windows에서 사용할 수 없는 파일명입니다"};
// (the walked path) pack met a link or special file.
inline constexpr Sentence kLinkOrSpecialFile{"링크 또는 특수 파일을 압축할 수 없습니다"};
// (the entry name) Two names Windows would show as one.
inline constexpr Sentence kSameNameOnWindows{"Windows에서 같은 이름으로 표시됩니다"};
// (the walked path) A file changed size while it was packed.
inline constexpr Sentence kSizeChanged{"압축 중 파일 크기가 바뀌었습니다"};
// (the value in quoted form) QUORVEL_NAME_ENCODING names no encoding unpack reads.
inline constexpr Sentence kUnknownNameEncoding{"알 수 없는 파일명 인코딩입니다"};
// (the value in quoted form) QUORVEL_NEW_FOLDER is neither "always" nor
// "if-needed".
inline constexpr Sentence kUnknownNewFolder{"알 수 없는 새 폴더 설정입니다"};
// (the stored name in quoted form) A name the chosen encoding cannot read.
inline constexpr Sentence kUnreadableName{"선택한 인코딩으로 읽을 수 없는 파일명입니다"};
// (the entry name as read) unpack met a link or special entry.
inline constexpr Sentence kLinkOrSpecialEntry{"링크 또는 특수 항목을 풀 수 없습니다"};
// (this entry's name as read, the earlier one's) An entry would land where
// an earlier entry already made a file, or a folder where this is a file;
// told by the lister and the tester, which make nothing to find out.
inline constexpr Sentence kEntryNameTaken{"앞 항목과 이름이 겹칩니다"};

// The front end's choice of entries (QUORVEL_ENTRIES_FD), refused before
// anything is made:
// (what was wrong) the descriptor could not be read;
inline constexpr Sentence kEntriesUnreadable{"고른 항목 목록을 읽을 수 없습니다"};
// (the line in quoted form) a line that is not a decimal index;
inline constexpr Sentence kEntryIndexInvalid{"항목 번호가 아닙니다"};
// (the index) an index past the archive's last entry;
inline constexpr Sentence kEntryIndexPastEnd{"아카이브에 없는 항목 번호입니다"};
// (the archive's entry count) more lines than the archive has entries;
inline constexpr Sentence kTooManyEntryIndices{"항목 번호가 항목 수보다 많습니다"};
// no line at all.
inline constexpr Sentence kNoEntriesChosen{"풀 항목을 하나 이상 고르세요"};
// (kSpaceNeeded and the size, a comma, kSpaceFree and the size) The files
// unpack would write do not fit in the free space of the save folder's
// volume: "저장할 공간이 부족합니다 (필요 1.3 GB, 남은 공간 800 MB)".
inline constexpr Sentence kNoSpace{"저장할 공간이 부족합니다"};
inline constexpr std::string_view kSpaceNeeded = "필요";
inline constexpr std::string_view kSpaceFree = "남은 공간";
// Sizes under 1 KB, as "512바이트"; larger ones in decimal KB, MB, GB and TB,
// as the Finder shows them.
inline constexpr std::string_view kBytesUnit = "바이트";
// (the volume's file name) A volume of a split archive is not in the folder
// of the part given, or is shorter than the set needs.
inline constexpr Sentence kPartMissing{"분할 압축 파일의 일부가 없습니다"};

// (the variable's value in quoted form) QUORVEL_STATUS_FD is set but names
// no descriptor open for writing, or one of 0, 1, 2.
inline constexpr Sentence kStatusDescriptorUnusable{
    "QUORVEL_STATUS_FD는 쓰기용으로 열린 3 이상의 파일 서술자 번호여야 합니다"};

// (the entry name as read) An entry to be written is encrypted and the front
// end gave no password.
inline constexpr std::string_view kPasswordRequired = "암호를 입력해야 풀 수 있습니다";
// (the entry name as read) The password given opens no key of the entry.
inline constexpr std::string_view kPasswordWrong = "암호가 맞지 않습니다";
// (the entry name as read) Strong encryption, an encrypted directory, or an
// unknown scheme.
inline constexpr std::string_view kUnsupportedEncryption = "지원하지 않는 암호화 방식입니다";
// (the entry name as read) The entry's decoder would need a dictionary,
// model or window larger than codec::kDecoderMemoryLimit (256 MiB).
inline constexpr std::string_view kDecoderMemory =
    "압축을 푸는 데 필요한 메모리가 256 MiB를 넘습니다";
// The archive to unpack has no ZIP end record and its first bytes are those
// of another archive or compression format: one sentence per format, so the
// status channel can name it (cli/status.cpp).
inline constexpr Sentence kNotZip7z{"ZIP 파일이 아닙니다 (7z 형식)"};
inline constexpr Sentence kNotZipRar{"ZIP 파일이 아닙니다 (RAR 형식)"};
inline constexpr Sentence kNotZipGzip{"ZIP 파일이 아닙니다 (gzip 형식)"};
inline constexpr Sentence kNotZipBzip2{"ZIP 파일이 아닙니다 (bzip2 형식)"};
inline constexpr Sentence kNotZipXz{"ZIP 파일이 아닙니다 (xz 형식)"};
inline constexpr Sentence kNotZipZstd{"ZIP 파일이 아닙니다 (zstd 형식)"};
inline constexpr Sentence kNotZipTar{"ZIP 파일이 아닙니다 (tar 형식)"};
inline constexpr Sentence kNotZipCab{"ZIP 파일이 아닙니다 (CAB 형식)"};
inline constexpr Sentence kNotZipAlz{"ZIP 파일이 아닙니다 (ALZ 형식)"};
inline constexpr Sentence kNotZipEgg{"ZIP 파일이 아닙니다 (EGG 형식)"};
// (what was wrong) The front end's password descriptor could not be read.
inline constexpr Sentence kPasswordUnreadable{"암호를 읽을 수 없습니다"};
// (the descriptor number) QUORVEL_PASSWORD_FD names the status channel's
// descriptor.
inline constexpr Sentence kSameDescriptor{
    "QUORVEL_PASSWORD_FD와 QUORVEL_STATUS_FD는 서로 다른 파일 서술자여야 합니다"};
// (the value in quoted form) QUORVEL_ENCRYPTION names no scheme pack writes.
inline constexpr Sentence kUnknownEncryption{"알 수 없는 암호화 방식입니다"};
// pack was given a password but no QUORVEL_ENCRYPTION.
inline constexpr Sentence kPasswordWithoutEncryption{"암호를 쓰려면 암호화 방식을 선택하세요"};
// pack was given QUORVEL_ENCRYPTION but no password, or an empty one.
inline constexpr Sentence kEncryptionWithoutPassword{"암호화하려면 암호를 입력하세요"};
// (the value in quoted form) QUORVEL_PASSWORD_ENCODING names no encoding.
inline constexpr Sentence kUnknownPasswordEncoding{"알 수 없는 암호 인코딩입니다"};
// (the encoding's name) The password has a character the chosen encoding
// cannot write, or is not UTF-8 text.
inline constexpr Sentence kPasswordNotEncodable{"선택한 인코딩으로 쓸 수 없는 암호입니다"};
// The archive writer refuses an entry whose name or extra field does not fit
// its 16-bit length field.
inline constexpr std::string_view kNameTooLong = "zip: FileHeader.Name too long";
inline constexpr std::string_view kExtraTooLong = "zip: FileHeader.Extra too long";
// Content written to a folder entry, or with no entry started.
inline constexpr std::string_view kNoContentHere = "zip: write to an entry that takes no content";
// The compressor failed: this prefix, then its own message, or kZlibCode and
// its return code when it gives none.
inline constexpr std::string_view kZlibPrefix = "zlib: ";
inline constexpr std::string_view kZlibCode = "error ";

}  // namespace quorvel::messages

#pragma once
// The Live set reader: an .als file (one gzip member of UTF-8 XML) into a
// models::ProjectAst, and XML text back into .als bytes. Called by the save
// pipeline, the diff commands and the merge engine, from any thread; keeps no
// state and logs nothing. Tolerant: only unreadable, undecodable, oversized
// or malformed input fails; odd content falls back to defaults.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "byte_buffer.hpp"
#include "error.hpp"
#include "models/ast.hpp"
#include "xml/xml.hpp"

namespace tarno::parsers::ableton {

// The largest XML text a set may decode to (256 MiB).
inline constexpr std::size_t kMaxXmlBytes = 268'435'456;

// Reads a set file. Only a regular file is read, streamed through the
// decoder; errors: "Failed to read <path>", then those of decompress_als and
// parse_xml.
Result<models::ProjectAst> parse(const std::filesystem::path& file);

// The set's XML text from .als bytes. Fails with "Failed to decompress .als
// (not valid gzip?)" (cause: the decoder's or the UTF-8 check's description)
// or "Decompressed .als exceeds 256 MB — refusing (corrupt or hostile file)".
Result<ByteBuffer> decompress_als(std::string_view bytes);

// The model of a set's XML text. Fails with "Failed to parse XML" (cause: the
// XML reader's description; a document type declaration is refused) or
// "Missing <LiveSet> element" when the root element has no LiveSet child.
Result<models::ProjectAst> parse_xml(std::string_view xml_text);

// One gzip member holding the text as it is, at compression level 6.
std::string compress_als(std::string_view xml_text);

// A clip element's start: its Time, else the Value of its CurrentStart, when
// that is a number.
std::optional<double> clip_start(const xml::Document& doc, xml::ElementId clip);

// Elements whose subtrees the reader's walks skip: "DetailClipKeyMidis",
// "OverwriteProtectionNumber" and "ScrollerTimeableView".
bool is_excluded(const xml::Document& doc, xml::ElementId element);

}  // namespace tarno::parsers::ableton

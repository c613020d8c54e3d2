#pragma once
// The Live set reader: an .als file (one gzip member of UTF-8 XML) into a
// models::ProjectAst, and XML text back into .als bytes. Called by the save
// pipeline, the diff commands and the merge engine, from any thread; keeps no
// state and logs nothing. Tolerant: only unreadable, undecodable, oversized
// or malformed input fails; odd content falls back to defaults.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <string_view>

#include "byte_buffer.hpp"
#include "error.hpp"
#include "gzip/gzip.hpp"
#include "models/ast.hpp"
#include "xml/xml.hpp"

namespace tarno::parsers::ableton {

// The largest XML text a set may decode to (256 MiB).
inline constexpr std::size_t kMaxXmlBytes = 268'435'456;

// The big buffers of a read: the XML text and its element tree. A caller that
// reads set after set keeps one and hands it to every read, so each read
// writes into memory already touched instead of mapping it afresh; release()
// gives it back when reads stop for a while.
struct ReadBuffers {
  ByteBuffer text;
  xml::Document tree;
};

// Frees the buffers and returns the freed memory to the system.
void release(ReadBuffers& buffers);

// Reads a set file. Only a regular file is read, streamed through the
// decoder; errors: "Failed to read <path>", then those of decompress_als and
// parse_xml.
Result<models::ProjectAst> parse(const std::filesystem::path& file);
Result<models::ProjectAst> parse(const std::filesystem::path& file, ReadBuffers& buffers);

// Called before the main track and before each track is read, with the set
// read so far and the element read next; an error ends the read with it. A
// reader of a set of any size bounds by it the memory the model takes as it
// is made.
using BeforePart = std::function<Result<void>(const models::ProjectAst& so_far, xml::ElementId next)>;

// The model of what a decoder gave for .als bytes (gzip::decompress_pieces
// with a limit of kMaxXmlBytes + 1): its failure to read as it is, then the
// errors of decompress_als and parse_xml. The text goes into `buffers`.
Result<models::ProjectAst> parse_decoded(gzip::FileResult decoded, ReadBuffers& buffers,
                                         const BeforePart& before = {});

// The model of .als bytes: decompress_als, then parse_xml, with their errors.
Result<models::ProjectAst> parse_bytes(std::string_view als_bytes);
Result<models::ProjectAst> parse_bytes(std::string_view als_bytes, ReadBuffers& buffers);

// The set's XML text from .als bytes. Fails with "Failed to decompress .als
// (not valid gzip?)" (cause: the decoder's or the UTF-8 check's description)
// or "Decompressed .als exceeds 256 MB — refusing (corrupt or hostile file)".
Result<ByteBuffer> decompress_als(std::string_view bytes);
// The same into the memory of `storage`.
Result<ByteBuffer> decompress_als(std::string_view bytes, ByteBuffer storage);
// The same for bytes not needed after: they go as they are decoded.
Result<ByteBuffer> decompress_als_consuming(std::string&& bytes);

// The model of a set's XML text. Fails with "Failed to parse XML" (cause: the
// XML reader's description; a document type declaration is refused) or
// "Missing <LiveSet> element" when the root element has no LiveSet child.
Result<models::ProjectAst> parse_xml(std::string_view xml_text);
// The same, building the tree in `tree`'s memory.
Result<models::ProjectAst> parse_xml(std::string_view xml_text, xml::Document& tree,
                                     const BeforePart& before = {});

// One gzip member holding the text as it is, at compression level 6.
std::string compress_als(std::string_view xml_text);

// A clip element's start: its Time, else the Value of its CurrentStart, when
// that is a number.
std::optional<double> clip_start(const xml::Document& doc, xml::ElementId clip);

// The texts a plug-in or Max for Live device saves its state in
// ("Buffer", "ProcessorState", "Blob"), which the device's state digest reads.
bool is_state_text(std::string_view name);

// The value holders (ParameterValue, Timeable) of the entries of a plug-in's
// or Max for Live device's parameter list the reader reads.
std::vector<xml::ElementId> plugin_param_holders(const xml::Document& doc, xml::ElementId list);

// The elements of a clip's launch box the reader reads (launch mode,
// quantization, legato, velocity, follow actions), where the clip has them.
std::vector<xml::ElementId> launch_elements(const xml::Document& doc, xml::ElementId clip);
// The element the reader reads one launch setting from; none where the
// clip has none.
std::optional<xml::ElementId> launch_element(const xml::Document& doc, xml::ElementId clip,
                                             models::LaunchSetting setting);

// Elements whose subtrees the reader's walks skip: "DetailClipKeyMidis",
// "OverwriteProtectionNumber" and "ScrollerTimeableView".
bool is_excluded(const xml::Document& doc, xml::ElementId element);
// The same by the element's local name.
bool is_excluded(std::string_view local_name);

// The model of a set from its already parsed element tree, so one parse can
// serve both the model and a byte-range index of the same text. Fails only
// with "Missing <LiveSet> element".
Result<models::ProjectAst> read_set(const xml::Document& doc);
// The same taking a track's model from `known` where it gives one for the
// offset the track's element starts at: a track known to hold the same
// bytes (a track's model is read from its element alone).
using KnownTracks = std::function<const models::Track*(std::uint32_t track_begin)>;
Result<models::ProjectAst> read_set(const xml::Document& doc, const KnownTracks& known,
                                    const BeforePart& before = {});

// Fills each device's content_hash in `set`, the model read_set made of
// `doc`. Only merges compare devices by it, so only they pay for it: the
// plain read leaves it zero.
void read_device_hashes(const xml::Document& doc, models::ProjectAst& set);
// The same taking a track's hashes from `known` where it gives devices for
// the offset its element starts at: a track known to hold the same bytes.
// `known_device` does the same for one device, by where its element starts.
using KnownDevices = std::function<const std::vector<models::Device>*(std::uint32_t track_begin)>;
using KnownDeviceHash = std::function<const models::ContentHash*(std::uint32_t device_begin)>;
void read_device_hashes(const xml::Document& doc, models::ProjectAst& set,
                        const KnownDevices& known, const KnownDeviceHash& known_device);
// Calls visit(element, device, track) for each device read_device_hashes
// hashes in `doc`, the tree `set` was read from; the main track's devices
// come first, with no track.
void for_each_hashed_device(
    const xml::Document& doc, const models::ProjectAst& set,
    const std::function<void(xml::ElementId, const models::Device&, const models::Track*)>& visit);

// The reader's conversions: a decimal float and an unsigned 32-bit count, as
// the model tables define them.
std::optional<double> read_number(std::string_view text);
std::optional<std::uint32_t> read_count(std::string_view text);

// Where the reader takes single values from. Whoever edits a set's text
// writes these same places, so the reader sees the edit.
using MaybeElement = std::optional<xml::ElementId>;
// LiveSet/MasterTrack, else Live 12's LiveSet/MainTrack.
MaybeElement master_track(const xml::Document& doc, xml::ElementId live_set);
// The element whose Value is the tempo: Transport/Tempo/Manual when that
// reads as a number, else the first Tempo element below LiveSet (excluded
// elements skipped) whose value element (parameter_value_element) reads as
// a number.
MaybeElement tempo_element(const xml::Document& doc, xml::ElementId live_set);
// Name/EffectiveName, else Name/UserName.
MaybeElement track_name_element(const xml::Document& doc, xml::ElementId track);
// Color, else ColorIndex.
MaybeElement color_element(const xml::Document& doc, xml::ElementId holder);
// The element whose Value is the mixer's speaker switch: the parameter
// value element of Speaker (below) when it has a Value, else Speaker itself.
MaybeElement speaker_element(const xml::Document& doc, xml::ElementId mixer);
// The element whose Value is a parameter's own value (Volume, Pan, Send, a
// device's On or parameter): its Manual; without one (Live 8), the first
// event of its ArrangerAutomation/Events that has a Value.
MaybeElement parameter_value_element(const xml::Document& doc, xml::ElementId param);
// The master track's DeviceChain, else Live 8's MasterChain.
MaybeElement master_chain(const xml::Document& doc, xml::ElementId master);
// The value element of the master mixer's Volume.
MaybeElement master_volume_element(const xml::Document& doc, xml::ElementId live_set);
// The first RemoteableTimeSignature of LiveSet/TimeSignature/TimeSignatures.
MaybeElement time_signature_entry(const xml::Document& doc, xml::ElementId live_set);
// The value element of the master mixer's TimeSignature, whose Value is one count:
// numerator - 1 + 99 * log2(denominator). Read only without an entry above.
MaybeElement time_signature_count_element(const xml::Document& doc, xml::ElementId live_set);
// The encoded count of a time signature; none for a denominator that is not
// a power of two up to 16 or a numerator outside 1..99.
std::optional<std::uint32_t> encode_time_signature(models::TimeSignature sig);

}  // namespace tarno::parsers::ableton

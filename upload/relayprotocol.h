#ifndef RELAYPROTOCOL_H
#define RELAYPROTOCOL_H

// The names the relay's upload form is spoken in: the one list of them, for the client, the
// loopback relay and the benchmarks alike. They go on the wire byte for byte.
namespace RelayProtocol {

constexpr char kUploadPath[] = "/upload.php";

// The form's text fields, in the order the client sends them, then the file part.
constexpr char kFileIdField[] = "fileId";
constexpr char kInitialPreviewField[] = "initialPreview";
constexpr char kInitialPreviewConfigField[] = "initialPreviewConfig";
constexpr char kInitialPreviewThumbTagsField[] = "initialPreviewThumbTags";
constexpr char kApiTypeField[] = "apitype";
constexpr char kFilePart[] = "HidoveImage";

// What each of the three preview fields always holds.
constexpr char kEmptyPreview[] = "[]";

} // namespace RelayProtocol

#endif // RELAYPROTOCOL_H

#pragma once
// What the import and export tests share: a clean model over the built engine on a virtual loop,
// temporary folders, a fake file picker, and fixtures made on the spot (zip archives with libzip,
// pictures with gdk-pixbuf, QR codes with libqrencode, a hand-made PNG header).

#include "app/model/ProfilesState.h"
#include "app/model/tests/support/ModelTestState.h"
#include "app/tunnel/LinuxTunnelController.h"
#include "app/tunnel/tests/support/TestFiles.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <qrencode.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrine::testing {

inline constexpr std::string_view kWireGuardText = R"([Interface]
PrivateKey = MPpamjVDxfccuMdDYix94yJZD53jTHGz6C735VJxCEs=
Address = 10.20.0.7/24
DNS = 10.20.0.1

[Peer]
PublicKey = MOo9dpq3ga3Ux7D8svXaFq+ovxcaBbrNjDiUdYCKWn8=
Endpoint = gw1.branch.example.org:51820
AllowedIPs = 10.20.0.0/16
PersistentKeepalive = 21
)";

inline constexpr std::string_view kOpenVpnText = R"(client
dev tun
proto udp
remote vpn.example.org 1194
nobind
persist-tun
)";

// The engine reads it as WireGuard and refuses it: a script hook.
inline constexpr std::string_view kRefusedWireGuardText = R"([Interface]
PrivateKey = MPpamjVDxfccuMdDYix94yJZD53jTHGz6C735VJxCEs=
PostUp = touch /tmp/owned
)";

inline std::string bytesText(const cv::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline cv::Bytes textBytesOf(std::string_view text)
{
    return cv::Bytes(text.begin(), text.end());
}

inline std::string readWhole(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

inline unsigned fileMode(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// A clean model (registry, memory store) and the built engine, on a virtual loop.
class ImportTest : public ::testing::Test {
protected:
    ImportTest()
    {
        ::setenv("LUMETRA_LIBRARY", ENGINE_LIBRARY, 1);
        resetTunnelControllerForTesting();
        cv::NativeBindingRegistry::instance().clearForTesting();
    }
    ~ImportTest() override
    {
        cv::NativeBindingRegistry::instance().clearForTesting();
        resetTunnelControllerForTesting();
        ::unsetenv("LUMETRA_LIBRARY");
    }

    // Runs the loop until the task is done (workers included) and answers its value.
    template<typename T>
    T run(cv::Task<T> task)
    {
        finish(task);
        return task.result();
    }
    // The text form of the task's failure; empty when it succeeded.
    template<typename T>
    std::string failure(cv::Task<T> task)
    {
        finish(task);
        try {
            task.result();
        } catch (const std::exception& error) {
            return cv::errorText(error);
        }
        return {};
    }

    // The stored profiles as the record lists them.
    std::vector<Profile> profiles() const
    {
        auto state = globalInstanceOrNull<ProfilesState>();
        return state ? state->profiles : std::vector<Profile> {};
    }
    std::vector<std::string> profileNames() const
    {
        std::vector<std::string> names;
        for (const auto& profile : profiles())
            names.push_back(profile.name());
        return names;
    }

    // "media.pick" answering these files, each {name, bytes} or {name, path}; the requests are kept.
    void fakePicker(std::vector<cv::Value> files)
    {
        cv::registerNativeBindingSync("media.pick", [this, files](cv::Value request) -> cv::Value {
            pickRequests.push_back(request);
            cv::Value answer = cv::Value::array();
            for (const auto& file : files)
                answer.push_back(file);
            return answer;
        });
    }
    static cv::Value pickedBytes(const std::string& name, const cv::Bytes& bytes)
    {
        return cv::Value { { "name", name }, { "bytes", cv::bytesValue(bytes) } };
    }
    static cv::Value pickedPath(const std::string& path)
    {
        return cv::Value { { "path", path } };
    }

    ModelTestState model;
    cv::ScopedVirtualScheduler loop;
    std::vector<cv::Value> pickRequests;

private:
    template<typename T>
    void finish(cv::Task<T>& task)
    {
        for (int turn = 0; turn < 1000 && !task.isDone(); ++turn) {
            loop->runUntilIdle();
            if (!task.isDone())
                loop->runNext();
        }
        ASSERT_TRUE(task.isDone());
    }
};

// A zip archive built entry by entry with libzip.
class ZipBuilder {
public:
    ZipBuilder& file(std::string name, std::string content, bool store = false)
    {
        m_entries.push_back({ std::move(name), std::move(content), store, false });
        return *this;
    }
    // An entry whose name bytes are stored as they are, made on the given system; withoutUtf8Flags
    // then clears the flag that says they are UTF-8, as older archivers leave it. With a Unicode
    // name, the entry also carries the Unicode path field that says what the name is.
    ZipBuilder& fileWithRawName(std::string name, std::string content, zip_uint8_t system = ZIP_OPSYS_UNIX,
        std::optional<std::string> unicodeName = std::nullopt)
    {
        m_entries.push_back({ std::move(name), std::move(content), false, false, ZIP_FL_ENC_GUESS, system, std::move(unicodeName) });
        return *this;
    }
    ZipBuilder& directory(std::string name)
    {
        m_entries.push_back({ std::move(name), {}, false, true });
        return *this;
    }

    cv::Bytes bytes() const
    {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
        zip_source_keep(buffer);
        zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
        zip_error_fini(&error);
        if (!archive)
            throw std::runtime_error("zip_open_from_source failed");
        std::vector<std::string> unicodeFields;
        for (const auto& entry : m_entries) {
            if (entry.isDirectory) {
                zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
                continue;
            }
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, entry.nameEncoding);
            if (index < 0)
                throw std::runtime_error(std::string("zip_file_add failed: ") + zip_strerror(archive));
            auto at = static_cast<zip_uint64_t>(index);
            zip_set_file_compression(archive, at, entry.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
            if (entry.system != ZIP_OPSYS_DEFAULT)
                zip_file_set_external_attributes(archive, at, 0, entry.system, 0);
            if (entry.unicodeName) {
                // Version 1, the CRC-32 of the stored name, the name in UTF-8. libzip writes this field
                // only itself, so it goes in under a free id that bytes() turns into 0x7075 afterwards.
                std::string field(1, '\1');
                std::uint32_t crc = crc32Of(entry.name);
                for (int i = 0; i < 4; ++i)
                    field.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
                field += *entry.unicodeName;
                if (zip_file_extra_field_set(archive, at, kUnicodePathStandIn, ZIP_EXTRA_FIELD_NEW,
                        reinterpret_cast<const zip_uint8_t*>(field.data()), static_cast<zip_uint16_t>(field.size()), ZIP_FL_CENTRAL | ZIP_FL_LOCAL)
                    != 0)
                    throw std::runtime_error(std::string("zip_file_extra_field_set failed: ") + zip_strerror(archive));
                unicodeFields.push_back(field);
            }
        }
        if (zip_close(archive) != 0)
            throw std::runtime_error("zip_close failed");
        cv::Bytes out;
        zip_source_open(buffer);
        std::uint8_t chunk[65536];
        zip_int64_t n;
        while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0)
            out.insert(out.end(), chunk, chunk + n);
        zip_source_close(buffer);
        zip_source_free(buffer);
        // The stand-in id of each Unicode path field (followed by its length and data) becomes 0x7075.
        for (const std::string& field : unicodeFields) {
            std::string marker { static_cast<char>(kUnicodePathStandIn & 0xFF), static_cast<char>(kUnicodePathStandIn >> 8),
                static_cast<char>(field.size() & 0xFF), static_cast<char>(field.size() >> 8) };
            marker += field;
            std::string_view text(reinterpret_cast<const char*>(out.data()), out.size());
            for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
                out[at] = 0x75;
                out[at + 1] = 0x70;
            }
        }
        return out;
    }

private:
    struct Entry {
        std::string name;
        std::string content;
        bool store;
        bool isDirectory;
        zip_flags_t nameEncoding = ZIP_FL_ENC_UTF_8;
        zip_uint8_t system = ZIP_OPSYS_DEFAULT;
        std::optional<std::string> unicodeName = std::nullopt;
    };
    static constexpr zip_uint16_t kUnicodePathStandIn = 0x7a7a;
    static std::uint32_t crc32Of(std::string_view bytes)
    {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char c : bytes) {
            crc ^= c;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }
    std::vector<Entry> m_entries;
};

// The archive with bit 11 of every entry's flags (names in UTF-8) cleared, in the local and the
// central headers.
inline cv::Bytes withoutUtf8Flags(cv::Bytes bytes)
{
    for (std::size_t i = 0; i + 10 < bytes.size(); ++i) {
        if (bytes[i] != 'P' || bytes[i + 1] != 'K')
            continue;
        if (bytes[i + 2] == 3 && bytes[i + 3] == 4)
            bytes[i + 7] &= static_cast<std::uint8_t>(~0x08);
        else if (bytes[i + 2] == 1 && bytes[i + 3] == 2)
            bytes[i + 9] &= static_cast<std::uint8_t>(~0x08);
    }
    return bytes;
}

inline void putLittleEndian32(cv::Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// An archive of one entry whose headers declare a small size for content that inflates far larger.
inline cv::Bytes lyingArchive(const std::string& name, std::size_t realSize, std::uint32_t declaredSize)
{
    cv::Bytes bytes = ZipBuilder().file(name, std::string(realSize, 'a')).bytes();
    // Local header: uncompressed size at offset 22. Central directory entry: at offset 24.
    putLittleEndian32(bytes, 22, declaredSize);
    for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
        if (bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == 1 && bytes[at + 3] == 2)
            putLittleEndian32(bytes, at + 24, declaredSize);
    }
    return bytes;
}

// An archive whose configurations come first, then one stored entry whose content no longer matches
// its checksum: reading it fails only once the others are read.
inline cv::Bytes archiveFailingAtItsEnd(const std::vector<std::pair<std::string, std::string>>& configurations)
{
    ZipBuilder builder;
    for (const auto& [name, text] : configurations)
        builder.file(name, text);
    const std::string marker = "# the end of the archive";
    builder.file("last.conf", "[Interface]\n" + marker + "\n", true);
    cv::Bytes bytes = builder.bytes();
    auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    if (at == bytes.end())
        throw std::runtime_error("the stored entry was not found");
    *(at + 2) ^= 0x20;
    return bytes;
}

// One entry's name, unpacked content and Unix mode, read back with libzip.
struct ReadEntry {
    std::string name;
    std::string content;
    zip_uint8_t opsys = 0;
    std::uint32_t mode = 0;
};

inline std::vector<ReadEntry> readArchive(const cv::Bytes& bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (!archive)
        throw std::runtime_error("not an archive");
    std::vector<ReadEntry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        ReadEntry entry;
        entry.name = zip_get_name(archive, index, 0);
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, index, 0, &entry.opsys, &attributes);
        entry.mode = attributes >> 16;
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        char chunk[4096];
        zip_int64_t n;
        while ((n = zip_fread(file, chunk, sizeof chunk)) > 0)
            entry.content.append(chunk, static_cast<std::size_t>(n));
        zip_fclose(file);
        entries.push_back(std::move(entry));
    }
    zip_discard(archive);
    return entries;
}

struct PixbufUnref {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

inline Pixbuf filledPixbuf(int width, int height, bool alpha, std::uint32_t rgba)
{
    Pixbuf pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height));
    gdk_pixbuf_fill(pixbuf.get(), rgba);
    return pixbuf;
}

inline void fillRectangle(GdkPixbuf* pixbuf, int x0, int y0, int size, std::array<std::uint8_t, 4> rgba)
{
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = y0; y < y0 + size; ++y) {
        for (int x = x0; x < x0 + size; ++x) {
            guint8* pixel = pixels + y * stride + x * channels;
            for (int c = 0; c < channels; ++c)
                pixel[c] = rgba[c];
        }
    }
}

inline cv::Bytes encodePicture(GdkPixbuf* pixbuf, const char* format = "png")
{
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, &error, nullptr)) {
        std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("cannot encode picture: " + message);
    }
    cv::Bytes bytes(buffer, buffer + size);
    g_free(buffer);
    return bytes;
}

struct QrStyle {
    // Module colour over the background colour; RGBA.
    std::array<std::uint8_t, 4> ink { 0, 0, 0, 255 };
    std::uint32_t paper = 0xFFFFFFFF;
    bool alpha = false;
    int moduleSize = 4;
    // A canvas larger than the code, which is then centred on it.
    int canvasWidth = 0;
    int canvasHeight = 0;
};

// A PNG of a QR code of the text (8-bit mode, a quiet zone of four modules).
inline cv::Bytes qrPicture(const std::string& text, QrStyle style = {})
{
    QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_L);
    if (!code)
        throw std::runtime_error("cannot encode QR code");
    int side = (code->width + 8) * style.moduleSize;
    int width = std::max(side, style.canvasWidth);
    int height = std::max(side, style.canvasHeight);
    Pixbuf pixbuf = filledPixbuf(width, height, style.alpha, style.paper);
    int left = (width - side) / 2 + 4 * style.moduleSize;
    int top = (height - side) / 2 + 4 * style.moduleSize;
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (code->data[y * code->width + x] & 1)
                fillRectangle(pixbuf.get(), left + x * style.moduleSize, top + y * style.moduleSize, style.moduleSize, style.ink);
        }
    }
    QRcode_free(code);
    return encodePicture(pixbuf.get());
}

inline std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void appendChunk(cv::Bytes& png, const char type[4], const cv::Bytes& data)
{
    auto size = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(static_cast<std::uint8_t>(size >> shift));
    cv::Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    std::uint32_t crc = crc32Of(typed.data(), typed.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// The picture of encoded bytes.
inline Pixbuf pixbufOf(const cv::Bytes& bytes)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!pixbuf) {
        g_object_unref(loader);
        throw std::runtime_error("cannot decode picture");
    }
    Pixbuf result(GDK_PIXBUF(g_object_ref(pixbuf)));
    g_object_unref(loader);
    return result;
}

// A small JPEG whose frame header declares width x height pixels (its data covers only the first few):
// the decoder fills the rest, so the declared size is what the loader allocates for.
inline cv::Bytes jpegDeclaring(std::uint16_t width, std::uint16_t height)
{
    Pixbuf small = filledPixbuf(16, 16, false, 0xFFFFFFFF);
    cv::Bytes jpeg = encodePicture(small.get(), "jpeg");
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        // SOF0 or SOF2: FF C0/C2, length, precision, height, width.
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header in the JPEG");
}

// A PNG of a few dozen bytes whose header declares width x height grey pixels: a decompression bomb.
inline cv::Bytes pngDeclaring(std::uint32_t width, std::uint32_t height)
{
    cv::Bytes png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    cv::Bytes header;
    for (std::uint32_t value : { width, height })
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<std::uint8_t>(value >> shift));
    header.insert(header.end(), { 8, 0, 0, 0, 0 });
    appendChunk(png, "IHDR", header);
    // An empty zlib stream: one stored final block of length 0, then the Adler-32 of nothing.
    appendChunk(png, "IDAT", { 0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01 });
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace kestrine::testing

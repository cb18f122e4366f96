// visibleName: a small UTF-8 walk, since a decoder would turn every bad byte into one "�".
#include "ui/controls/visible_text.h"

#include <cstdint>

namespace vellicor::ui {
namespace {

// Turns the raw bytes of a file name into one readable line by taking one UTF-8 sequence at a time
// off the front. firstSequence() validates and decodes, and appendVisible() chooses how the
// decoded character is shown. Where no valid sequence starts, visibleName() escapes a single byte
// and tries again at the next, so good text after a bad byte is still read. plainToolTip() is
// separate and wraps text for a rich-text tooltip.
struct Sequence {
    size_t length; // 0: the first byte is not the start of a valid sequence
    char32_t code;
};

// The valid UTF-8 sequence at the start of bytes.
Sequence firstSequence(std::string_view bytes) {
    // bytes must not be empty; the loop in visibleName() sees to that.
    const auto lead = static_cast<uint8_t>(bytes[0]);
    size_t length;
    char32_t least;
    if (lead < 0x80) return {1, lead};
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        least = 0x10000;
    } else {
        return {0, 0};
    }
    if (bytes.size() < length) return {0, 0};
    // Keeps the lead byte's payload bits. For e2 86 b5 the mask is 0x0f, leaving 2; the next bytes
    // add six bits each, giving 0x21b5.
    char32_t code = lead & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<uint8_t>(bytes[i]);
        if ((next & 0xc0) != 0x80) return {0, 0};
        code = (code << 6) | (next & 0x3f);
    }
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    // least refuses overlong forms: c0 af would decode to 0x2f, which fits in one byte.
    if (code < least || code > 0x10ffff || surrogate) return {0, 0};
    return {length, code};
}

void appendVisible(QString& out, char32_t code) {
    // Tested before the wider control range, which would turn it into 0x240a; a tab, 0x09, becomes
    // 0x2409 there.
    if (code == u'\n')
        out += QChar(0x21b5); // ↵
    else if (code < 0x20)
        out += QChar(static_cast<char16_t>(0x2400 + code));
    else if (code == 0x7f)
        out += QChar(0x2421); // ␡
    else if (code >= 0x80 && code < 0xa0)
        out += QStringLiteral("\\u%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0'));
    else
        out += QString::fromUcs4(&code, 1);
}

} // namespace

QString visibleName(std::string_view bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        const auto [length, code] = firstSequence(bytes);
        if (length == 0) {
            out += QStringLiteral("\\x%1").arg(static_cast<uint8_t>(bytes[0]), 2, 16,
                                               QLatin1Char('0'));
            bytes.remove_prefix(1);
            continue;
        }
        appendVisible(out, code);
        bytes.remove_prefix(length);
    }
    return out;
}

QString plainToolTip(const QString& text) {
    // Escaping has to come before the line breaks are put in, or the br tags would be escaped and
    // shown as text.
    return QStringLiteral("<p style='white-space:pre'>") +
           text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")) + QStringLiteral("</p>");
}

} // namespace vellicor::ui

// The page text typed into its layer, byte after byte: characters drawn at the pen, and the bytes
// that move it, start a new page, pause or start the text again.
#include "script.h"

#include "effects/pixels.h"
#include "effects/text.h"

namespace {

constexpr int PageSize = 15;
constexpr int PageLeft = 10, PageTop = 30;

// The page text's byte at index; the end of the text reads as the byte that starts it again, so a
// text without one never reads past its end.
uint8_t pageByte(const IntroAssets& a, int index) { return index < a.pageTextSize ? a.pageText[index] : uint8_t('`'); }

}   // namespace

void detail::typePageByte(IntroAssets& a, TimelineState& s, int64_t now)
{
    uint8_t byte = pageByte(a, s.pageIndex);
    s.pageIndex += 1;
    switch (byte) {
    case 13:   // carriage return: down one line
        s.pageY += 20;
        s.nextCharTime = now + 200;
        break;
    case 10:   // line feed: back to the left margin
        s.pageX = PageLeft;
        s.nextCharTime = now + 500;
        break;
    case '`':   // the text starts again
        s.pageIndex = 0;
        s.nextCharTime = now + 1000;
        break;
    case '~':   // a new page
        s.pageX = PageLeft;
        s.pageY = PageTop;
        clearPixels(a.pageLayer, IntroFramePixels);
        s.nextCharTime = now + 1000;
        break;
    case '|':   // a pause
        s.nextCharTime = now + 1000;
        break;
    default: {
        char text[2] = {char(byte), 0};
        s.pageX += drawText(a.pageLayer, text, s.pageX, s.pageY, PageSize, 320, 200, 255, 255, 255, &a.font);
        s.nextCharTime = now + 20;
        break;
    }
    }
}

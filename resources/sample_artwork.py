"""What the artwork has of the sample's own: the byte layout its background's file has had from
the start, and the marks of the picture that name the sample's maker. A maker's art needs
neither: generate.py writes every other picture as an ordinary PNG, and `./dev release` stops
on a release of another maker or version whose picture still shows the sample's marks
(scripts/releasing/artwork_check.py).

The layout is the sample's alone, fixed to the byte, and tests/artwork pins it:

    offset  chunk  data bytes
         8  IHDR      13   600 x 300, 8-bit RGB
        33  pHYs       9   100 dpi
        54  iTXt    3246   XMP packet, exactly XMP_SIZE bytes
      3312  IDAT   11895   one zlib stream, exactly IDAT_SIZE bytes
     15219  IEND       0

with the IDAT size reached by deflating a prefix of the scanlines at level 9 and storing the
rest uncompressed, at the split point that lands on the size exactly. That layout keeps the
sample's file identical, and fits only pixels that deflate small enough; its metadata names the
sample's maker. So it is used for the sample's own pixels alone, recognised by SAMPLE_PIXELS
(the SHA-256 of their RGB bytes): the sample with a single pixel changed is an ordinary PNG.
"""

import hashlib
import struct
import uuid
import xml.etree.ElementTree as ET
import zlib
from xml.sax.saxutils import quoteattr

SAMPLE_SIZE = (600, 300)
INKSCAPE_LABEL = '{http://www.inkscape.org/namespaces/inkscape}label'

# The sample's files, by the SHA-256 of their bytes.
SAMPLE_BACKGROUND_PNG = '0b39936cc58917b70626e24ae6ccfd1312702609db810fdd3f1811662f11a453'
SAMPLE_BADGE_PNG = '78fad57e8ed4bf5b483ee66d106ff3baed809d6ad62ae2fc45f56105ac6949ae'
# The sample's pictures for screens that scale the window, which carry its lettering too.
SAMPLE_SCALED_PNGS = {
    'orveldownloaderImageBg@1.25x.png': '73d6f28229fc02bbe7f76706de7c01c56107664114401f2ba8098e3da8e8afcd',
    'orveldownloaderImageBg@1.5x.png': '65eaf34b019ac705f664330f3355b402776735f418d52fbca89ef96e4a9d8cfb',
    'orveldownloaderImageBg@2x.png': '7f48bd9ea44dab6fc4d0540cb400f1fc6429e7190a3a08fdc70d5368a55a2991',
    'orveldownloaderImageBg@3x.png': '60a1e1346837e1f5ef16fc32d6dc06344b26117479c92c9f75bb744161708b54',
}

# What the sample's picture names, and the lettering that says it: background.svg keeps each
# text group's words in an aria-label, which stays when a maker only draws over or beside it.
SAMPLE_MAKER = 'OrvelAudio'
SAMPLE_VERSION = '1.0'
SAMPLE_MAKER_LETTERING = ('ORVELAUDIO', 'WWW.ORVELAUDIO.COM')
SAMPLE_VERSION_LETTERING = ('V 1.0',)

# The layout: the sample's pixels, and the sizes its file has.
SAMPLE_PIXELS = '65fa01dea26c35d59d99778f53752a224c8c49931c2c70f3c3ac65ec1580ff81'
PIXELS_PER_METRE = 3937          # 100 dpi
XMP_SIZE = 3224
IDAT_SIZE = 11895
FILE_SIZE = 8 + (12 + 13) + (12 + 9) + (12 + 22 + XMP_SIZE) + (12 + IDAT_SIZE) + 12

# The sample's metadata, written only into the sample's own picture (SAMPLE_PIXELS), stays fixed so
# that regenerating unchanged art gives identical bytes; a maker's art carries none.
SAMPLE_CREATOR_TOOL = 'OrvelAudio artwork pipeline (resources/generate.py, librsvg)'
CREATED = '2024-09-16T10:42:00+02:00'
MODIFIED = '2024-10-03T16:05:00+02:00'
DOCUMENT_ID = uuid.uuid5(uuid.NAMESPACE_URL, 'urn:orvelaudio:orveldownloader:background')


def chunks(svg_path, rgb, scanlines):
    """The chunks between IHDR and IEND, as (type, data), of the sample's own picture in its layout;
    None for any other pixels. <scanlines> are <rgb>'s rows, each after its filter byte 0."""
    if hashlib.sha256(rgb).hexdigest() != SAMPLE_PIXELS:
        return None
    xmp = xmp_packet(text_layers(svg_path), rgb)
    itxt = b'XML:com.adobe.xmp\x00' + b'\x00\x00' + b'\x00' + b'\x00' + xmp
    return [(b'pHYs', struct.pack('>IIB', PIXELS_PER_METRE, PIXELS_PER_METRE, 1)),
            (b'iTXt', itxt),
            (b'IDAT', zlib_stream_of_size(scanlines, IDAT_SIZE))]


def stored_blocks(data, final):
    out = bytearray()
    for start in range(0, max(len(data), 1), 0xffff):
        block = data[start:start + 0xffff]
        last = final and start + 0xffff >= len(data)
        out += bytes([1 if last else 0]) + struct.pack('<HH', len(block), len(block) ^ 0xffff) + block
    return bytes(out)


def zlib_stream(raw, split, padding_blocks=0):
    """raw[:split] deflated at level 9, then raw[split:] as stored blocks."""
    deflater = zlib.compressobj(9)
    head = deflater.compress(raw[:split]) + deflater.flush(zlib.Z_SYNC_FLUSH)
    pad = stored_blocks(b'', final=False) * padding_blocks
    return head + pad + stored_blocks(raw[split:], final=True) + struct.pack('>I', zlib.adler32(raw))


def zlib_stream_of_size(raw, size):
    assert len(zlib_stream(raw, len(raw))) <= size, 'the sample\'s pixels deflate to fit'
    # The stream shrinks as the deflated prefix grows: find the longest prefix that still
    # leaves the stream at least `size` bytes, then walk on to an exact fit. Empty stored
    # blocks (5 bytes each) cover steps that deflate would otherwise jump over.
    lo, hi = 0, len(raw)
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if len(zlib_stream(raw, mid)) >= size:
            lo = mid
        else:
            hi = mid - 1
    for split in range(lo, len(raw) + 1):
        length = len(zlib_stream(raw, split))
        if length <= size and (size - length) % 5 == 0:
            stream = zlib_stream(raw, split, (size - length) // 5)
            assert len(stream) == size and zlib.decompress(stream) == raw
            return stream
    raise AssertionError('no split point fits')


def text_layers(svg_path):
    """(layer name, text) for each text group of the SVG, in drawing order."""
    layers = []
    for element in ET.parse(svg_path).iter():
        text = element.get('aria-label')
        if text is not None:
            layers.append((element.get(INKSCAPE_LABEL) or element.get('id'), text))
    return layers


def xmp_packet(layers, pixels):
    # A new instance whenever the pixels change, the same one when they don't.
    instance_id = uuid.uuid5(DOCUMENT_ID, hashlib.sha256(pixels).hexdigest())
    agent = quoteattr(SAMPLE_CREATOR_TOOL)
    text = ''.join('\n     <rdf:li photoshop:LayerName=%s photoshop:LayerText=%s/>' % (quoteattr(name), quoteattr(words))
                   for name, words in layers)
    body = f'''<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/"
    xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/"
    xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"
    xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
   xmp:CreatorTool={agent}
   xmp:CreateDate="{CREATED}"
   xmp:ModifyDate="{MODIFIED}"
   xmp:MetadataDate="{MODIFIED}"
   dc:format="image/png"
   photoshop:ColorMode="3"
   photoshop:ICCProfile="sRGB IEC61966-2.1"
   xmpMM:DocumentID="xmp.did:{DOCUMENT_ID}"
   xmpMM:OriginalDocumentID="xmp.did:{DOCUMENT_ID}"
   xmpMM:InstanceID="xmp.iid:{instance_id}"
   tiff:Orientation="1"
   tiff:XResolution="100/1"
   tiff:YResolution="100/1"
   tiff:ResolutionUnit="2"
   exif:ColorSpace="1"
   exif:PixelXDimension="{SAMPLE_SIZE[0]}"
   exif:PixelYDimension="{SAMPLE_SIZE[1]}">
   <dc:title>
    <rdf:Alt>
     <rdf:li xml:lang="x-default">OrvelDownloader background</rdf:li>
    </rdf:Alt>
   </dc:title>
   <photoshop:TextLayers>
    <rdf:Bag>{text}
    </rdf:Bag>
   </photoshop:TextLayers>
   <xmpMM:History>
    <rdf:Seq>
     <rdf:li stEvt:action="created" stEvt:instanceID="xmp.iid:{DOCUMENT_ID}"
      stEvt:when="{CREATED}" stEvt:softwareAgent={agent}/>
     <rdf:li stEvt:action="converted" stEvt:parameters="from image/svg+xml to image/png"/>
     <rdf:li stEvt:action="saved" stEvt:instanceID="xmp.iid:{instance_id}"
      stEvt:when="{MODIFIED}" stEvt:softwareAgent={agent} stEvt:changed="/"/>
    </rdf:Seq>
   </xmpMM:History>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
'''.encode('utf-8')
    tail = b'<?xpacket end="w"?>'
    room = XMP_SIZE - len(body) - len(tail)
    if room < 0:
        raise AssertionError('the XMP packet is %d bytes over its fixed size' % -room)
    # Whitespace inside the packet is XMP's room for editing in place; here it also
    # brings the packet to its fixed size.
    padding = b''
    while room > 0:
        line = min(room, 100)
        padding += b' ' * (line - 1) + b'\n' if line > 1 else b'\n'
        room -= line
    return body + padding + tail

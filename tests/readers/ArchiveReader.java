// Lists a ZIP archive through java.util.zip.ZipFile, reading each entry whole and computing
// its CRC: "name" for a folder, "name<TAB>size<TAB>crc" for a file. Run as a source file:
//   java ArchiveReader.java ARCHIVE
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.util.*;
import java.util.zip.*;

public class ArchiveReader {
    static String line(ZipEntry entry, byte[] data) {
        CRC32 crc = new CRC32();
        crc.update(data);
        return entry.getName() + "\t" + data.length + "\t" + Long.toHexString(crc.getValue());
    }

    public static void main(String[] args) throws Exception {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        try (ZipFile zip = new ZipFile(args[0], StandardCharsets.UTF_8)) {
            for (Enumeration<? extends ZipEntry> e = zip.entries(); e.hasMoreElements();) {
                ZipEntry entry = e.nextElement();
                if (entry.isDirectory()) {
                    out.println(entry.getName());
                    continue;
                }
                try (InputStream in = zip.getInputStream(entry)) {
                    out.println(line(entry, in.readAllBytes()));
                }
            }
        }
    }
}

/* A C host of liborvuzip.so: loads it with dlopen and calls its exports with
 * buffers that carry canary bytes behind the string, through every failure
 * of both calls, their successes, and the escapes of ";" and "=".
 *
 *   ExportsHostTest LIBRARY
 *
 * Archives to unpack are made with Info-ZIP zip. Prints one line per failed
 * check and exits 1 when any failed. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The result messages in GBK. */
#define MSG_COMPRESS_FAILED "\xD1\xB9\xCB\xF5\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC\xA1\xA3"
#define MSG_COMPRESS_RENAME \
    "\xD1\xB9\xCB\xF5\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC\xA3\xBA\xC4\xBF\xB1\xEA\xCE\xC4\xBC\xFE\xC3\xFB\xD3\xD0\xCE\xF3\xA1\xA3"
/* The tests expect a detail text directly behind this prefix. It must stay a literal of its own: C
   converts escapes before it joins neighbouring literals, so a detail that begins with a hex
   digit, such as the "C" of "Cannot" or the "B" of "BufferSize", is not drawn into the last \x
   escape. */
#define MSG_COMPRESS_EXCEPTION "\xD1\xB9\xCB\xF5\xCE\xC4\xBC\xFE\xB7\xA2\xC9\xFA\xD2\xEC\xB3\xA3\xA3\xBA"
#define MSG_UNCOMPRESS_FAILED "\xBD\xE2\xD1\xB9\xCB\xF5\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC\xA1\xA3"
#define MSG_UNCOMPRESS_EXCEPTION "\xBD\xE2\xD1\xB9\xCB\xF5\xCE\xC4\xBC\xFE\xB7\xA2\xC9\xFA\xD2\xEC\xB3\xA3\xA3\xBA"

/* Both exports take the address of a string pointer and rewrite the string in place, so a test
   must hand them writable memory with room behind the text. */
typedef bool (*Export)(char**);
static Export Compress;
static Export UnCompress;

/* Raised by CHECK and expect_text and read once at the end of main, where it decides the exit
   status and whether the scratch directory is removed. */
static int failures;
/* Printed with each failed check. It points to a literal or into the arena, so it stays valid
   however long a case runs. */
static const char* current_case = "";
static char scratch[PATH_MAX]; /* the test's directory, ending in "/" */

/* A failed check is counted and the test goes on, so code behind a CHECK must still cope with the
   value that failed. Trouble in the test's own setup exits with status 2 instead. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            ++failures;                                                              \
            fprintf(stderr, "%s:%d: [%s] failed: %s\n", __FILE__, __LINE__, current_case, #cond); \
        }                                                                            \
    } while (0)

/* ---- text: every string the test builds lives in one arena ---- */

static char arena[1 << 22];
/* Only ever grows: nothing is given back, so every pointer from fmt or read_file stays valid until
   the process ends. All strings and file contents of a run share the 4 MiB. */
static size_t arena_used;

/* Formats into the free tail of the arena. Calls may be nested, because the inner ones have
   finished and claimed their space before this one reads arena_used, and arguments may be older
   arena strings, which are never overwritten. */
static const char* fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* out = arena + arena_used;
    const int n = vsnprintf(out, sizeof arena - arena_used, format, args);
    va_end(args);
    /* vsnprintf returns the length the text needs without its zero, so n + 1 above the free space
       means the text was cut. The negative error value must be tested first, since the cast would
       turn it into a huge number. */
    if (n < 0 || (size_t)n + 1 > sizeof arena - arena_used) {
        fprintf(stderr, "test arena exhausted\n");
        exit(2);
    }
    /* Steps over the zero byte as well: "ab" gives n = 2 and takes 3 bytes. */
    arena_used += (size_t)n + 1;
    return out;
}

/* scratch already ends in "/", so relative is given without a leading one. */
static const char* in_scratch(const char* relative) { return fmt("%s%s", scratch, relative); }

static bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

/* The length test comes first, since s + n - m would point in front of s for a suffix longer than
   the string. */
static bool ends_with(const char* s, const char* suffix) {
    const size_t n = strlen(s), m = strlen(suffix);
    return n >= m && strcmp(s + n - m, suffix) == 0;
}

static void expect_text(const char* actual, const char* expected) {
    if (strcmp(actual, expected) != 0) {
        ++failures;
        fprintf(stderr, "[%s] text differs\n  actual:   %s\n  expected: %s\n", current_case, actual, expected);
    }
}

/* ---- files ---- */

static void write_file(const char* path, const char* bytes, size_t size) {
    FILE* f = fopen(path, "wb");
    /* The result of fclose counts too: buffered bytes may reach the file only there, and a write
       error would otherwise go unseen. */
    if (f == NULL || fwrite(bytes, 1, size, f) != size || fclose(f) != 0) {
        fprintf(stderr, "cannot write %s\n", path);
        exit(2);
    }
}

static void write_text(const char* path, const char* text) { write_file(path, text, strlen(text)); }

/* The whole file in the arena; NULL when it cannot be read. */
static const char* read_file(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    /* Reads straight into the free tail and holds back one byte for the closing zero, so a text
       file can be used as a string. The size handed out leaves that zero out. */
    char* out = arena + arena_used;
    *size = fread(out, 1, sizeof arena - arena_used - 1, f);
    fclose(f);
    out[*size] = '\0';
    arena_used += *size + 1;
    return out;
}

/* Compares bytes, not strings, so archives with zero bytes in them work. A file that cannot be
   read equals nothing, not even another unreadable one. */
static bool same_content(const char* a, const char* b) {
    size_t na = 0, nb = 0;
    const char* ca = read_file(a, &na);
    const char* cb = read_file(b, &nb);
    return ca != NULL && cb != NULL && na == nb && memcmp(ca, cb, na) == 0;
}

static bool is_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

/* A directory that already exists ends the run as well, so each name under scratch may be made
   once only, and its parent must be made before it. */
static void make_dir(const char* path) {
    if (mkdir(path, 0777) != 0) {
        fprintf(stderr, "cannot make %s\n", path);
        exit(2);
    }
}

static void run(const char* command) {
    if (system(command) != 0) {
        fprintf(stderr, "command failed: %s\n", command);
        exit(2);
    }
}

/* Gives -1 when the directory cannot be opened and 0 when it is empty. The tests rely on the
   difference: -1 stands for a destination that was never made, 0 for one that was made and left
   empty. */
static int count_entries(const char* dir) {
    DIR* d = opendir(dir);
    int n = 0;
    if (d == NULL) return -1;
    for (struct dirent* e; (e = readdir(d)) != NULL;)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
    closedir(d);
    return n;
}

/* The one name N.tmp in dir, or NULL when there is none or more than one. */
static const char* only_temp_file(const char* dir) {
    DIR* d = opendir(dir);
    const char* found = NULL;
    int n = 0;
    if (d == NULL) return NULL;
    for (struct dirent* e; (e = readdir(d)) != NULL;) {
        const size_t len = strlen(e->d_name);
        /* Digits must fill everything in front of ".tmp": "12.tmp" has length 6 and two leading
           digits, and 6 - 4 = 2. The test for more than 4 characters rejects a bare ".tmp" and
           keeps len - 4 from wrapping around. */
        if (len > 4 && strspn(e->d_name, "0123456789") == len - 4 && ends_with(e->d_name, ".tmp")) {
            /* Copied into the arena because the directory entry's name need not outlive the next
               readdir or the closedir. dir must end in "/". */
            found = fmt("%s%s", dir, e->d_name);
            ++n;
        }
    }
    closedir(d);
    return n == 1 ? found : NULL;
}

/* ---- calls ---- */

enum { kBufferSize = 1 << 16, kCanary = 0xA5 };
/* Shared by call and call_sized, which refill it whole each time. They hand out a copy of the
   result, so an earlier result survives the next call. */
static char buffer[kBufferSize];

/* Calls fn on params in a buffer whose bytes behind the string are canaries,
 * checks that the rewritten string ends in one zero byte with every canary
 * behind it untouched, and returns the rewritten string in *rewritten. */
static bool call(Export fn, const char* params, const char** rewritten) {
    /* The canary is not zero, so the first zero byte found later is one that was written as a
       terminator. */
    memset(buffer, kCanary, sizeof buffer);
    memcpy(buffer, params, strlen(params) + 1);
    /* A separate variable, since the export receives its address: the check below it shows that
       the caller's pointer was left alone. */
    char* pointer = buffer;
    const bool result = fn(&pointer);
    CHECK(pointer == buffer);
    const char* end = memchr(buffer, '\0', sizeof buffer);
    CHECK(end != NULL);
    if (end == NULL) {
        *rewritten = "";
        return result;
    }
    /* The host's original string may have been longer than the new one:
     * canaries begin after whichever of the two zeros comes last. */
    size_t first_canary = (size_t)(end - buffer) + 1;
    /* With "ab" passed and "x" returned, the new zero is at index 1 and the old one at index 2, so
       canaries are expected from max(2, 3) = 3 on. */
    if (strlen(params) + 1 > first_canary) first_canary = strlen(params) + 1;
    bool canaries = true;
    /* The cast in the comparison matters where char is signed: there the byte 0xA5 reads as -91
       and would never equal 165. */
    for (size_t i = first_canary; i < sizeof buffer; ++i)
        if ((unsigned char)buffer[i] != kCanary) canaries = false;
    CHECK(canaries);
    *rewritten = fmt("%s", buffer);
    return result;
}

/* A call that must give result and exactly the string expected. */
static void expect_call(Export fn, const char* params, bool result, const char* expected) {
    const char* rewritten = NULL;
    /* The call has to run first, as it sets rewritten. expected may be params itself, because the
       export works on the copy in buffer and not on the arena string. */
    CHECK(call(fn, params, &rewritten) == result);
    expect_text(rewritten, expected);
}

/* ---- Compress ---- */

static void compress_success(void) {
    current_case = "Compress packs into a new directory and leaves the buffer as it was";
    /* Later Compress cases pack this same a.txt, so this test must run before them. */
    write_text(in_scratch("a.txt"), "alpha alpha alpha\n");
    const char* params = fmt("SourceFiles=%sa.txt;TargetFile=%sout/x.zip", scratch, scratch);
    /* Success adds no item: the string passed is also the string expected. */
    expect_call(Compress, params, true, params);
    size_t size = 0;
    const char* archive = read_file(in_scratch("out/x.zip"), &size);
    /* 22 bytes is the size of a zip end record without a comment, which is all that an empty
       archive holds. A larger file that starts with a local header signature has an entry in it. */
    CHECK(archive != NULL && size > 22 && memcmp(archive, "PK\3\4", 4) == 0);
    CHECK(count_entries(in_scratch("out")) == 1); /* no temporary archive stays */

    current_case = "Compress replaces an existing target";
    /* The old content is no archive, so finding the signature afterwards proves that the target
       was replaced. */
    write_text(in_scratch("out/x.zip"), "old");
    expect_call(Compress, params, true, params);
    archive = read_file(in_scratch("out/x.zip"), &size);
    CHECK(archive != NULL && memcmp(archive, "PK\3\4", 4) == 0);
    CHECK(count_entries(in_scratch("out")) == 1);
}

static void compress_without_target_directory(void) {
    current_case = "Compress without a TargetFile";
    const char* params = fmt("SourceFiles=%sa.txt", scratch);
    /* A failure keeps the passed string and appends a ResultMsgStr item. The message macros become
       part of the format here, so they must not contain a percent sign. */
    expect_call(Compress, params, false, fmt("%s;ResultMsgStr=" MSG_COMPRESS_EXCEPTION "Unable to create directory", params));

    current_case = "Compress with a TargetFile without a directory part";
    make_dir(in_scratch("cwd"));
    char saved[PATH_MAX];
    /* The bare target name is tried from an empty directory, so that anything the call makes by
       mistake is seen by the count below. The old directory must be restored, as a relative TMPDIR
       would make every scratch path depend on it. */
    if (getcwd(saved, sizeof saved) == NULL || chdir(in_scratch("cwd")) != 0) exit(2);
    params = fmt("SourceFiles=%sa.txt;TargetFile=x.zip", scratch);
    expect_call(Compress, params, false, fmt("%s;ResultMsgStr=" MSG_COMPRESS_EXCEPTION "Unable to create directory", params));
    CHECK(count_entries(".") == 0);
    if (chdir(saved) != 0) exit(2);
}

static void compress_nothing_to_pack(void) {
    /* A source that does not exist, an item with an empty value, and no item at all. The strings
       serve as formats; the last two have no %s, and C ignores the surplus argument. */
    const char* sources[] = {"SourceFiles=%smissing.txt", "SourceFiles=", ""};
    for (size_t i = 0; i < sizeof sources / sizeof sources[0]; ++i) {
        current_case = fmt("Compress with nothing to pack: \"%s\"", sources[i]);
        const char* dir = in_scratch(fmt("empty%zu/", i));
        /* The ";" is left out when there is no source item, so the third string starts with
           "TargetFile=" and has no empty item in front. */
        const char* params = fmt("%s%sTargetFile=%sx.zip", fmt(sources[i], scratch), *sources[i] ? ";" : "", dir);
        expect_call(Compress, params, false, fmt("%s;ResultMsgStr=" MSG_COMPRESS_FAILED, params));
        CHECK(count_entries(dir) == 0); /* the empty temporary archive does not stay */
    }
}

static void compress_target_not_replaceable(void) {
    current_case = "Compress onto a directory: both renames fail, the old target stays, the new archive goes";
    make_dir(in_scratch("dirtarget"));
    make_dir(in_scratch("dirtarget/x.zip"));
    /* Lets the test see that the directory in the target's place survives with its content. */
    write_text(in_scratch("dirtarget/x.zip/kept"), "kept");
    const char* target = in_scratch("dirtarget/x.zip");
    const char* params = fmt("SourceFiles=%sa.txt;TargetFile=%s", scratch, target);
    const char* rewritten = NULL;
    CHECK(!call(Compress, params, &rewritten));
    /* The number of the temporary archive is not fixed by the test, so only the text on both sides
       of it is compared. */
    const char* prefix = fmt("%s;ResultMsgStr=" MSG_COMPRESS_RENAME "sName:%sdirtarget/", params, scratch);
    const char* suffix = fmt(".tmp  sDstName:%s", target);
    CHECK(starts_with(rewritten, prefix) && ends_with(rewritten, suffix));
    /* The one entry is the directory x.zip itself; a temporary archive left behind would make it
       two. */
    CHECK(count_entries(in_scratch("dirtarget")) == 1);
    CHECK(is_file(in_scratch("dirtarget/x.zip/kept")));
}

static void compress_exception_with_separators(void) {
    current_case = "Compress into a directory that a file blocks; \";\" and \"=\" escaped both ways";
    write_text(in_scratch("blo;ck=er"), "a file");
    /* In a value, ";" is written "&lim%" and "=" is written "&eq%", with each percent sign doubled
       for fmt. The target's directory is therefore the file "blo;ck=er" made above, and the
       message must show its path escaped again, or its ";" would split the item. */
    const char* params = fmt("SourceFiles=%sa.txt;TargetFile=%sblo&lim%%ck&eq%%er/x.zip", scratch, scratch);
    const char* rewritten = NULL;
    CHECK(!call(Compress, params, &rewritten));
    CHECK(starts_with(rewritten, fmt("%s;ResultMsgStr=" MSG_COMPRESS_EXCEPTION "Cannot create file \"%sblo&lim%%ck&eq%%er/",
                                     params, scratch)));
    CHECK(ends_with(rewritten, ".tmp\". Not a directory"));
}

static void compress_all_temporary_names_taken(void) {
    current_case = "Compress with every temporary name taken";
    make_dir(in_scratch("full"));
    /* Only the names matter, so the files are empty. Each pass leaves two strings in the arena:
       with a scratch path of 30 characters that is up to 14 + 44 = 58 bytes, or about 580,000
       bytes in all. */
    for (int i = 0; i < 10000; ++i) write_text(in_scratch(fmt("full/%d.tmp", i)), "");
    const char* params = fmt("SourceFiles=%sa.txt;TargetFile=%sfull/x.zip", scratch, scratch);
    expect_call(Compress, params, false,
                fmt("%s;ResultMsgStr=" MSG_COMPRESS_EXCEPTION "No free temporary name in \"%sfull/\": 0.tmp to 9999.tmp all exist",
                    params, scratch));
    CHECK(count_entries(in_scratch("full")) == 10000);
}

/* ---- UnCompress ---- */

/* in/t.zip: x.txt, then sub/y.txt, no directory entries. */
static void make_plain_archive(void) {
    make_dir(in_scratch("src"));
    make_dir(in_scratch("src/sub"));
    make_dir(in_scratch("in"));
    write_text(in_scratch("src/x.txt"), "x text\n");
    write_text(in_scratch("src/sub/y.txt"), "y text\n");
    /* The cd happens in the shell that system starts, so the test's own directory does not change,
       while the entries get names relative to src. Later UnCompress tests use this archive too. */
    run(fmt("cd '%ssrc' && zip -q -D -X '%sin/t.zip' x.txt sub/y.txt", scratch, scratch));
}

static void uncompress_success(void) {
    current_case = "UnCompress rewrites only TargetFiles";
    /* Keep and Tail stand on either side of the known items to show that other items come through
       unchanged and in place. The new list has "\r\n" behind every path, the last included, and
       sub/y.txt is unpacked without its directory part. */
    const char* params = fmt("Keep=1;SourceFile=%sin/t.zip;TargetFiles=%sout2;Tail=z", scratch, scratch);
    expect_call(UnCompress, params, true,
                fmt("Keep=1;SourceFile=%sin/t.zip;TargetFiles=%sout2/x.txt\r\n%sout2/y.txt\r\n;Tail=z", scratch, scratch, scratch));
    CHECK(same_content(in_scratch("out2/x.txt"), in_scratch("src/x.txt")));
    CHECK(same_content(in_scratch("out2/y.txt"), in_scratch("src/sub/y.txt")));
    CHECK(count_entries(in_scratch("out2")) == 2);

    current_case = "UnCompress with an empty TargetFiles unpacks beside the archive";
    params = fmt("SourceFile=%sin/t.zip;TargetFiles=", scratch);
    expect_call(UnCompress, params, true,
                fmt("SourceFile=%sin/t.zip;TargetFiles=%sin/x.txt\r\n%sin/y.txt\r\n", scratch, scratch, scratch));
    CHECK(is_file(in_scratch("in/x.txt")) && is_file(in_scratch("in/y.txt")));

    current_case = "UnCompress escapes \";\" and \"=\" in the paths it lists";
    params = fmt("SourceFile=%sin/t.zip;TargetFiles=%sd&lim%%e&eq%%f", scratch, scratch);
    /* The destination is a directory really named "d;e=f"; only its spelling in the string is
       escaped. */
    expect_call(UnCompress, params, true,
                fmt("SourceFile=%sin/t.zip;TargetFiles=%sd&lim%%e&eq%%f/x.txt\r\n%sd&lim%%e&eq%%f/y.txt\r\n", scratch, scratch,
                    scratch));
    CHECK(is_file(in_scratch("d;e=f/y.txt")));
}

static void uncompress_same_names(void) {
    current_case = "UnCompress of two entries with one file name: both listed, the later wins";
    make_dir(in_scratch("same"));
    make_dir(in_scratch("same/one"));
    make_dir(in_scratch("same/two"));
    write_text(in_scratch("same/one/r.txt"), "one");
    write_text(in_scratch("same/two/r.txt"), "two");
    run(fmt("cd '%ssame' && zip -q -D -X ../same.zip one/r.txt two/r.txt", scratch));
    const char* params = fmt("SourceFile=%ssame.zip;TargetFiles=%ssameout", scratch, scratch);
    expect_call(UnCompress, params, true,
                fmt("SourceFile=%ssame.zip;TargetFiles=%ssameout/r.txt\r\n%ssameout/r.txt\r\n", scratch, scratch, scratch));
    CHECK(same_content(in_scratch("sameout/r.txt"), in_scratch("same/two/r.txt")));
}

static void uncompress_failures(void) {
    /* an end record whose directory is neither readable nor rebuildable */
    char damaged[46 + 22];
    static const char end_record[22] = {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0, 46, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    /* The bytes in front of the end record are plain filler, so no header signature can be found
       among them. */
    memset(damaged, 'x', 46);
    memcpy(damaged + 46, end_record, sizeof end_record);
    write_file(in_scratch("damaged.zip"), damaged, sizeof damaged);
    write_text(in_scratch("text.zip"), "not an archive at all\n");
    write_text(in_scratch("afile"), "a file");
    run(fmt("cd '%ssrc' && zip -q -X -P secret '%sencrypted.zip' x.txt", scratch, scratch));

    /* The rows are filled by fmt, which needs the scratch path, so this array cannot be static.
       Each params string is also the start of the result expected for it. */
    struct {
        const char* name;
        const char* params;
        const char* message;
    } rows[] = {
        {"missing archive", fmt("SourceFile=%snone.zip;TargetFiles=%sf1", scratch, scratch),
         fmt(MSG_UNCOMPRESS_EXCEPTION "Cannot open file \"%snone.zip\". No such file or directory", scratch)},
        {"missing archive with \";\" and \"=\" in its name", fmt("SourceFile=%sa&lim%%b&eq%%c.zip;TargetFiles=%sf1", scratch, scratch),
         fmt(MSG_UNCOMPRESS_EXCEPTION "Cannot open file \"%sa&lim%%b&eq%%c.zip\". No such file or directory", scratch)},
        {"no end record", fmt("SourceFile=%stext.zip;TargetFiles=%sf2", scratch, scratch),
         MSG_UNCOMPRESS_EXCEPTION "Incomplete Zip File"},
        {"damaged directory", fmt("SourceFile=%sdamaged.zip;TargetFiles=%sf3", scratch, scratch),
         MSG_UNCOMPRESS_EXCEPTION "Not a valid zip file!"},
        {"relative destination without parent text", fmt("SourceFile=%sin/t.zip;TargetFiles=newdir/x", scratch),
         MSG_UNCOMPRESS_EXCEPTION "Unable to create directory"},
        {"only encrypted entries", fmt("SourceFile=%sencrypted.zip;TargetFiles=%sf4", scratch, scratch),
         MSG_UNCOMPRESS_FAILED},
        {"destination is a file", fmt("SourceFile=%sin/t.zip;TargetFiles=%safile", scratch, scratch), MSG_UNCOMPRESS_FAILED},
    };
    char saved[PATH_MAX];
    make_dir(in_scratch("cwd2"));
    /* One row names a relative destination, so the calls are made from an empty directory, where
       anything created would show. */
    if (getcwd(saved, sizeof saved) == NULL || chdir(in_scratch("cwd2")) != 0) exit(2);
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        current_case = fmt("UnCompress failure: %s", rows[i].name);
        /* Both texts go in as arguments and not as part of the format, because their escapes
           contain percent signs. */
        expect_call(UnCompress, rows[i].params, false, fmt("%s;ResultMsgStr=%s", rows[i].params, rows[i].message));
    }
    /* Only the file is ruled out here, not the directory f4: this archive can be read, and it is
       its entry that cannot be extracted. */
    CHECK(!is_file(in_scratch("f4/x.txt")));
    /* an archive that cannot be read makes no destination */
    CHECK(count_entries(in_scratch("f1")) == -1 && count_entries(in_scratch("f2")) == -1);
    CHECK(count_entries(in_scratch("f3")) == -1);
    CHECK(count_entries(".") == 0); /* nothing made under the relative destination */
    if (chdir(saved) != 0) exit(2);
}

static void uncompress_in_current_directory(void) {
    char saved[PATH_MAX];
    if (getcwd(saved, sizeof saved) == NULL) exit(2);
    make_dir(in_scratch("rel"));
    make_dir(in_scratch("rel/inner"));

    current_case = "UnCompress of an archive named without a directory unpacks into the current one";
    run(fmt("cp '%sin/t.zip' '%srel/t.zip'", scratch, scratch));
    if (chdir(in_scratch("rel")) != 0) exit(2);
    /* With neither a destination nor a directory in the archive's name, the listed paths begin
       with "./". */
    expect_call(UnCompress, "SourceFile=t.zip;TargetFiles=", true, "SourceFile=t.zip;TargetFiles=./x.txt\r\n./y.txt\r\n");
    CHECK(is_file("x.txt") && is_file("y.txt"));

    current_case = "UnCompress of an entry that lands on its archive (\"./a.zip\" is \"a.zip\")";
    write_text("inner/a.zip", "the entry named a.zip\n");
    /* Packs a text file named a.zip into an archive of the same name one level up, so unpacking
       there has to write over the archive being read. a.copy keeps the archive's bytes for the
       comparison. */
    run("cd inner && zip -q -X ../a.zip a.zip && cp ../a.zip ../a.copy");
    expect_call(UnCompress, "SourceFile=a.zip;TargetFiles=", true, "SourceFile=a.zip;TargetFiles=./a.zip\r\n");
    CHECK(same_content("a.zip", "inner/a.zip"));
    const char* aside = only_temp_file(in_scratch("rel/"));
    CHECK(aside != NULL && same_content(aside, "a.copy")); /* the archive keeps its temporary name */
    /* The next case expects no temporary file at all, so this one must go first. */
    if (aside != NULL) unlink(aside);

    current_case = "UnCompress moves an archive it moved aside back when nothing was extracted";
    /* a.zip is the extracted text by now, and zip would try to update it as an existing archive. */
    unlink("a.zip");
    run("cd inner && zip -q -X -P secret ../a.zip a.zip && cp ../a.zip ../a.copy");
    expect_call(UnCompress, "SourceFile=a.zip;TargetFiles=", false, "SourceFile=a.zip;TargetFiles=;ResultMsgStr=" MSG_UNCOMPRESS_FAILED);
    CHECK(same_content("a.zip", "a.copy"));
    CHECK(only_temp_file(in_scratch("rel/")) == NULL);
    if (chdir(saved) != 0) exit(2);
}

/* ---- the buffer contract ---- */

/* Calls fn on base followed by ";BufferSize=" and room in five digits, in a
 * buffer of canaries: no byte at room or behind it may change, and what the
 * call wrote must end within room. Returns the rewritten string in
 * *rewritten, and in *params the string passed. */
static bool call_sized(Export fn, const char* base, size_t room, const char** params, const char** rewritten) {
    *params = fmt("%s;BufferSize=%05zu", base, room);
    memset(buffer, kCanary, sizeof buffer);
    memcpy(buffer, *params, strlen(*params) + 1);
    char* pointer = buffer;
    const bool result = fn(&pointer);
    bool canaries = true;
    /* Where the passed string itself reaches beyond room, its bytes and its zero are no canaries,
       so positions up to strlen(*params) are let through. */
    for (size_t i = room; i < sizeof buffer; ++i)
        if ((unsigned char)buffer[i] != kCanary && i > strlen(*params)) canaries = false;
    CHECK(canaries);
    /* The zero must lie inside room: a string of exactly room characters would already be one byte
       too long. */
    CHECK(memchr(buffer, '\0', room) != NULL);
    *rewritten = fmt("%s", buffer);
    return result;
}

/* many.zip: 30 entries whose path list is far longer than any message. */
static void make_many_archive(void) {
    make_dir(in_scratch("many"));
    /* Two digits make the shell's sorted entry-* the same as the numeric order, and the expected
       path list counts on that order. */
    for (int i = 0; i < 30; ++i) write_text(in_scratch(fmt("many/entry-with-a-rather-long-name-%02d.txt", i)), "m");
    run(fmt("cd '%smany' && zip -q -X '%smany.zip' entry-*", scratch, scratch));
}

/* The string of a successful UnCompress of many.zip into dest. */
static const char* many_unpacked(const char* dest, size_t room) {
    const char* list = "";
    /* An entry name has 36 characters, so each path adds the length of dest plus 39 bytes with its
       "/" and line end. For a dest of 30 characters, 30 entries make 2070 bytes. */
    for (int i = 0; i < 30; ++i) list = fmt("%s%s/entry-with-a-rather-long-name-%02d.txt\r\n", list, dest, i);
    return fmt("SourceFile=%smany.zip;TargetFiles=%s;BufferSize=%05zu", scratch, list, room);
}

static void buffer_size(void) {
    make_many_archive();
    const char *params = NULL, *rewritten = NULL;

    current_case = "UnCompress whose result just fits BufferSize";
    const char* dest = in_scratch("sized1");
    const char* base = fmt("SourceFile=%smany.zip;TargetFiles=%s", scratch, dest);
    /* BufferSize is always written with five digits, so the length does not depend on its value,
       and a string built with 0 can measure the room before it is known. The 1 is for the closing
       zero. */
    size_t room = strlen(many_unpacked(dest, 0)) + 1;
    CHECK(call_sized(UnCompress, base, room, &params, &rewritten));
    expect_text(rewritten, many_unpacked(dest, room));
    CHECK(count_entries(dest) == 30);

    current_case = "UnCompress whose result is one byte too long: a short message, nothing extracted";
    dest = in_scratch("sized2");
    base = fmt("SourceFile=%smany.zip;TargetFiles=%s", scratch, dest);
    /* The same length without the 1 for the zero, so the result needs room + 1 bytes, which is the
       number the message must name. */
    room = strlen(many_unpacked(dest, 0));
    CHECK(!call_sized(UnCompress, base, room, &params, &rewritten));
    expect_text(rewritten,
                fmt("%s;ResultMsgStr=" MSG_UNCOMPRESS_EXCEPTION "BufferSize too small: the result needs %zu bytes", params, room + 1));
    CHECK(count_entries(dest) == -1); /* not even the destination is made */

    current_case = "UnCompress where not even the short message fits: the buffer stays as it was";
    dest = in_scratch("sized3");
    base = fmt("SourceFile=%smany.zip;TargetFiles=%s", scratch, dest);
    /* Exactly the passed string and its zero. No message can be appended, so the false result is
       all the caller gets. */
    room = strlen(base) + strlen(";BufferSize=00000") + 1;
    CHECK(!call_sized(UnCompress, base, room, &params, &rewritten));
    expect_text(rewritten, params);
    CHECK(count_entries(dest) == -1);

    current_case = "Compress whose message does not fit: the short message in its place";
    write_text(in_scratch("blocker"), "a file");
    const char* target = in_scratch("blocker/a-target-with-a-name-long-enough-to-make-the-message-longer-than-the-room.zip");
    base = fmt("SourceFiles=%sa.txt;TargetFile=%s", scratch, target);
    /* Room for the short message with a five-digit number, but not for the longer one about the
       blocked path. The number is not worked out here, so the checks below compare only the text
       around it. */
    room = strlen(base) + strlen(";BufferSize=00000;ResultMsgStr=" MSG_COMPRESS_EXCEPTION) +
           strlen("BufferSize too small: the result needs 00000 bytes") + 1;
    CHECK(!call_sized(Compress, base, room, &params, &rewritten));
    CHECK(starts_with(rewritten, fmt("%s;ResultMsgStr=" MSG_COMPRESS_EXCEPTION "BufferSize too small: the result needs ", params)));
    CHECK(ends_with(rewritten, " bytes"));

    /* An item that is there without a number, empty or bare, tells no more
     * of the room than one that is no number. */
    const char* unusable[] = {"BufferSize=", "BufferSize", "bUFFERsIZE=", "BufferSize=abc", "BufferSize=-5", "BufferSize=12x"};
    for (size_t i = 0; i < sizeof unusable / sizeof unusable[0]; ++i) {
        current_case = fmt("a BufferSize that is no size: \"%s\" gives false and changes nothing", unusable[i]);
        dest = in_scratch(fmt("unsized%zu", i));
        params = fmt("SourceFile=%smany.zip;TargetFiles=%s;%s", scratch, dest, unusable[i]);
        /* Uses call and not call_sized, since these strings state no usable room. Not even a
           ResultMsgStr item may be added. */
        CHECK(!call(UnCompress, params, &rewritten));
        expect_text(rewritten, params);
        CHECK(count_entries(dest) == -1);
        const char* target = fmt("%sx%zu.zip", in_scratch("sized5/"), i);
        params = fmt("SourceFiles=%sa.txt;TargetFile=%s;%s", scratch, target, unusable[i]);
        CHECK(!call(Compress, params, &rewritten));
        expect_text(rewritten, params);
        CHECK(!is_file(target));
    }
}

static void null_pointers(void) {
    current_case = "null pointers";
    char* null_string = NULL;
    /* Both levels are tried: no pointer at all, and a pointer to a null string. Each must give
       false, and the null string must not be replaced by a new one. */
    CHECK(!Compress(NULL));
    CHECK(!UnCompress(NULL));
    CHECK(!Compress(&null_string));
    CHECK(!UnCompress(&null_string));
    CHECK(null_string == NULL);
}

static void make_scratch(void) {
    const char* base = getenv("TMPDIR");
    const char* pattern = fmt("%s/orvuzip-host-XXXXXX", base && *base ? base : "/tmp");
    /* The length is tested before mkdtemp, so nothing is created when the path is too long; the 2
       is for the added "/" and the zero. mkdtemp writes the chosen name over the X characters,
       which the cast permits because the pattern lies in the writable arena. */
    if (strlen(pattern) + 2 > sizeof scratch || mkdtemp((char*)pattern) == NULL) exit(2);
    strcat(strcpy(scratch, pattern), "/");
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW resolves every function at load time, so a missing symbol is reported here and not
       as a crash in the middle of a test. */
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    Compress = (Export)dlsym(library, "Compress");
    UnCompress = (Export)dlsym(library, "UnCompress");
    if (Compress == NULL || UnCompress == NULL) {
        fprintf(stderr, "the library lacks an export\n");
        return 2;
    }
    make_scratch();

    /* The order matters: compress_success makes the a.txt that the other Compress tests pack, and
       make_plain_archive must come before the UnCompress tests. The tests share one scratch
       directory and do not clean up after themselves. */
    null_pointers();
    compress_success();
    compress_without_target_directory();
    compress_nothing_to_pack();
    compress_target_not_replaceable();
    compress_exception_with_separators();
    compress_all_temporary_names_taken();
    make_plain_archive();
    uncompress_success();
    uncompress_same_names();
    uncompress_failures();
    uncompress_in_current_directory();
    buffer_size();

    dlclose(library);
    /* The scratch directory is removed only after a full success, so the files of a failed run can
       be looked at. */
    if (failures == 0) run(fmt("rm -rf '%s'", scratch));
    else fprintf(stderr, "%d checks failed; files kept in %s\n", failures, scratch);
    return failures == 0 ? 0 : 1;
}

/*
 * Holds, as compile-time data, the globs that belong to each file type name, and hands them out as
 * one read-only span. Each k_ array feeds one row of kTypes, so a new type needs both an array and
 * a row. find_file_type searches the rows by name, and resolve_file_types gathers their glob
 * pointers into the lists that file_types_accept tests. That test only asks whether some glob
 * matches, so the order inside an array does not change the result.
 */
#include "search_core/file_type_table.h"

namespace {

// The name globs of each type. Types that hold another's globs too (h in c
// and cpp, md and markdown) are kept as the names people use.
// clang-format off
constexpr const char *k_asciidoc[] = {"*.adoc", "*.asc", "*.asciidoc"};
constexpr const char *k_asm[] = {"*.S", "*.asm", "*.s"};
constexpr const char *k_awk[] = {"*.awk"};
// BUILD and WORKSPACE have no extension, so they are listed as whole names; BUILD.bazel comes in
// through *.bazel.
constexpr const char *k_bazel[] = {"*.BUILD", "*.bazel", "*.bazelrc", "*.bzl", "BUILD", "WORKSPACE"};
// The bracket set stands for one letter, so main.c and util.h both belong here. The .in form is
// needed for templates such as config.h.in, whose name goes on after the .h.
constexpr const char *k_c[] = {"*.[chH]", "*.[chH].in", "*.cats"};
constexpr const char *k_clojure[] = {"*.clj", "*.cljc", "*.cljs", "*.cljx"};
// CMakeLists.txt also fits *.txt in k_txt. With cmake in types and txt in types_not the file is
// refused, because file_types_accept lets an exclusion win.
constexpr const char *k_cmake[] = {"*.cmake", "CMakeLists.txt"};
constexpr const char *k_config[] = {"*.cfg", "*.conf", "*.config", "*.ini"};
// The first set lists a capital C where k_c lists a small one, while a header such as util.h falls
// in both types. One glob, *.[ch]pp, covers .cpp and .hpp.
constexpr const char *k_cpp[] = {"*.[ChH]", "*.[ChH].in", "*.[ch]pp", "*.[ch]pp.in", "*.[ch]xx", "*.[ch]xx.in", "*.cc", "*.cc.in", "*.hh", "*.hh.in", "*.inl"};
constexpr const char *k_csharp[] = {"*.cs"};
constexpr const char *k_css[] = {"*.css", "*.scss"};
constexpr const char *k_csv[] = {"*.csv"};
constexpr const char *k_d[] = {"*.d"};
constexpr const char *k_dart[] = {"*.dart"};
constexpr const char *k_diff[] = {"*.diff", "*.patch"};
// Stars at both ends take in Dockerfile itself as well as Dockerfile.dev and web.Dockerfile.
constexpr const char *k_docker[] = {"*Dockerfile*"};
constexpr const char *k_elixir[] = {"*.eex", "*.ex", "*.exs"};
constexpr const char *k_elm[] = {"*.elm"};
constexpr const char *k_erlang[] = {"*.erl", "*.hrl"};
constexpr const char *k_fortran[] = {"*.F", "*.F77", "*.F90", "*.F95", "*.f", "*.f77", "*.f90", "*.f95", "*.pfo"};
constexpr const char *k_fsharp[] = {"*.fs", "*.fsi", "*.fsx"};
constexpr const char *k_go[] = {"*.go"};
constexpr const char *k_gradle[] = {"*.gradle"};
// Repeats the glob of k_gradle, so build.gradle is found under either name, but asking for gradle
// leaves out *.groovy files.
constexpr const char *k_groovy[] = {"*.gradle", "*.groovy"};
constexpr const char *k_h[] = {"*.h", "*.hpp"};
constexpr const char *k_haskell[] = {"*.c2hs", "*.cpphs", "*.hs", "*.hsc", "*.lhs"};
constexpr const char *k_html[] = {"*.ejs", "*.htm", "*.html"};
constexpr const char *k_java[] = {"*.java", "*.jsp", "*.jspx", "*.properties"};
constexpr const char *k_jinja[] = {"*.j2", "*.jinja", "*.jinja2"};
constexpr const char *k_js[] = {"*.js", "*.jsx", "*.vue"};
// composer.lock is named in full because its extension says nothing of the format: Cargo.lock, in
// k_toml, ends the same way.
constexpr const char *k_json[] = {"*.json", "composer.lock"};
constexpr const char *k_jsonl[] = {"*.jsonl"};
constexpr const char *k_julia[] = {"*.jl"};
constexpr const char *k_kotlin[] = {"*.kt", "*.kts"};
constexpr const char *k_less[] = {"*.less"};
// *.jl is in k_julia too, so excluding lisp also drops the files that julia selects.
constexpr const char *k_lisp[] = {"*.el", "*.jl", "*.lisp", "*.lsp", "*.sc", "*.scm"};
constexpr const char *k_log[] = {"*.log"};
constexpr const char *k_lua[] = {"*.lua"};
// Each bracket pair allows either case of one letter, so GNUmakefile and gnumakefile share a glob;
// the letters after the pairs are fixed.
constexpr const char *k_make[] = {"*.mak", "*.mk", "[Gg][Nn][Uu]makefile", "[Gg][Nn][Uu]makefile.am", "[Gg][Nn][Uu]makefile.in", "[Mm]akefile", "[Mm]akefile.am", "[Mm]akefile.in"};
constexpr const char *k_markdown[] = {"*.markdown", "*.md", "*.mdown", "*.mkdn"};
constexpr const char *k_matlab[] = {"*.m"};
// A separate copy of k_markdown, so a glob added to one must be added to the other to keep the two
// names equal. Asking for both merely lists the four globs twice.
constexpr const char *k_md[] = {"*.markdown", "*.md", "*.mdown", "*.mkdn"};
constexpr const char *k_meson[] = {"meson.build", "meson_options.txt"};
constexpr const char *k_nim[] = {"*.nim", "*.nimble", "*.nimf", "*.nims"};
constexpr const char *k_nix[] = {"*.nix"};
// *.m is also the one glob of k_matlab, and *.h is shared with k_objcpp and k_h. Asking for objc
// while excluding h therefore leaves just the *.m files.
constexpr const char *k_objc[] = {"*.h", "*.m"};
constexpr const char *k_objcpp[] = {"*.h", "*.mm"};
constexpr const char *k_ocaml[] = {"*.ml", "*.mli", "*.mll", "*.mly"};
constexpr const char *k_pascal[] = {"*.dpr", "*.inc", "*.lpr", "*.pas", "*.pp"};
constexpr const char *k_perl[] = {"*.PL", "*.perl", "*.pl", "*.plh", "*.plx", "*.pm", "*.t"};
constexpr const char *k_php[] = {"*.php", "*.php3", "*.php4", "*.php5", "*.phtml"};
constexpr const char *k_protobuf[] = {"*.proto"};
constexpr const char *k_ps[] = {"*.cdxml", "*.ps1", "*.ps1xml", "*.psd1", "*.psm1"};
constexpr const char *k_py[] = {"*.py"};
constexpr const char *k_r[] = {"*.R", "*.Rmd", "*.Rnw", "*.r"};
constexpr const char *k_rst[] = {"*.rst"};
constexpr const char *k_ruby[] = {"*.gemspec", "*.rb", "*.rbw", ".irbrc", "Gemfile", "Rakefile", "config.ru"};
constexpr const char *k_rust[] = {"*.rs"};
constexpr const char *k_sass[] = {"*.sass", "*.scss"};
constexpr const char *k_scala[] = {"*.sbt", "*.scala"};
// Holds all the globs of k_zsh, so excluding sh while asking for zsh accepts no file. A new zsh
// name belongs in both arrays if that is to stay true.
constexpr const char *k_sh[] = {"*.bash", "*.bashrc", "*.csh", "*.cshrc", "*.ksh", "*.kshrc", "*.sh", "*.tcsh", "*.zsh", ".bash_login", ".bash_logout", ".bash_profile", ".bashrc", ".cshrc", ".kshrc", ".login", ".logout", ".profile", ".tcshrc", ".zlogin", ".zlogout", ".zprofile", ".zshenv", ".zshrc", "bash_login", "bash_logout", "bash_profile", "bashrc", "profile", "zlogin", "zlogout", "zprofile", "zshenv", "zshrc"};
constexpr const char *k_sql[] = {"*.psql", "*.sql"};
constexpr const char *k_swift[] = {"*.swift"};
constexpr const char *k_tex[] = {"*.bib", "*.cls", "*.dtx", "*.ins", "*.ltx", "*.sty", "*.tex"};
constexpr const char *k_tf[] = {"*.tf"};
constexpr const char *k_toml[] = {"*.toml", "Cargo.lock"};
constexpr const char *k_ts[] = {"*.ts", "*.tsx"};
constexpr const char *k_txt[] = {"*.txt"};
constexpr const char *k_verilog[] = {"*.sv", "*.svh", "*.v", "*.vh"};
constexpr const char *k_vhdl[] = {"*.vhd", "*.vhdl"};
constexpr const char *k_vim[] = {"*.vim"};
// *.xml.dist has its own entry because *.xml must end at .xml and so misses phpunit.xml.dist.
constexpr const char *k_xml[] = {"*.dtd", "*.rng", "*.sch", "*.xhtml", "*.xjb", "*.xml", "*.xml.dist", "*.xsd", "*.xsl", "*.xslt"};
constexpr const char *k_yaml[] = {"*.yaml", "*.yml"};
constexpr const char *k_zig[] = {"*.zig"};
constexpr const char *k_zsh[] = {"*.zsh", ".zlogin", ".zlogout", ".zprofile", ".zshenv", ".zshrc", "zlogin", "zlogout", "zprofile", "zshenv", "zshrc"};

// Each span takes its length from its array, so adding a glob changes no count. Names must be
// unique, since the lookup stops at the first equal one. It does not rely on the sorting, but the
// header promises that order to callers that list the types.
constexpr file_type kTypes[] = {
    {"asciidoc", k_asciidoc},
    {"asm", k_asm},
    {"awk", k_awk},
    {"bazel", k_bazel},
    {"c", k_c},
    {"clojure", k_clojure},
    {"cmake", k_cmake},
    {"config", k_config},
    {"cpp", k_cpp},
    {"csharp", k_csharp},
    {"css", k_css},
    {"csv", k_csv},
    {"d", k_d},
    {"dart", k_dart},
    {"diff", k_diff},
    {"docker", k_docker},
    {"elixir", k_elixir},
    {"elm", k_elm},
    {"erlang", k_erlang},
    {"fortran", k_fortran},
    {"fsharp", k_fsharp},
    {"go", k_go},
    {"gradle", k_gradle},
    {"groovy", k_groovy},
    {"h", k_h},
    {"haskell", k_haskell},
    {"html", k_html},
    {"java", k_java},
    {"jinja", k_jinja},
    {"js", k_js},
    {"json", k_json},
    {"jsonl", k_jsonl},
    {"julia", k_julia},
    {"kotlin", k_kotlin},
    {"less", k_less},
    {"lisp", k_lisp},
    {"log", k_log},
    {"lua", k_lua},
    {"make", k_make},
    {"markdown", k_markdown},
    {"matlab", k_matlab},
    {"md", k_md},
    {"meson", k_meson},
    {"nim", k_nim},
    {"nix", k_nix},
    {"objc", k_objc},
    {"objcpp", k_objcpp},
    {"ocaml", k_ocaml},
    {"pascal", k_pascal},
    {"perl", k_perl},
    {"php", k_php},
    {"protobuf", k_protobuf},
    {"ps", k_ps},
    {"py", k_py},
    {"r", k_r},
    {"rst", k_rst},
    {"ruby", k_ruby},
    {"rust", k_rust},
    {"sass", k_sass},
    {"scala", k_scala},
    {"sh", k_sh},
    {"sql", k_sql},
    {"swift", k_swift},
    {"tex", k_tex},
    {"tf", k_tf},
    {"toml", k_toml},
    {"ts", k_ts},
    {"txt", k_txt},
    {"verilog", k_verilog},
    {"vhdl", k_vhdl},
    {"vim", k_vim},
    {"xml", k_xml},
    {"yaml", k_yaml},
    {"zig", k_zig},
    {"zsh", k_zsh},
};
// clang-format on

} // namespace

// The view and the strings behind it have static storage: they stay valid for the whole run, and
// callers must not free them.
std::span<const file_type> file_type_table() { return kTypes; }

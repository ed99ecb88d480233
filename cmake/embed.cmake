# Writes a C++ source holding the bytes of IN as a std::string_view named VAR.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR len "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT} "#include <string_view>\nnamespace dn::embedded { namespace { const char data_[] = {${bytes} 0}; }\nextern const std::string_view ${VAR};\nconst std::string_view ${VAR}(data_, ${len});\n}\n")

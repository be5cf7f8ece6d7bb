-- ASN.1 DER/BER (X.509 certificates, keys, CSRs, PKCS#7/#12, CRLs): tag-length-value tree with classes, tag names, short, long and indefinite lengths, object identifiers named, integers, strings and times shown, DER inside bit and octet strings opened
-- magic: 0 30 82
-- magic: 0 30 83
-- magic: 0 30 84
-- magic: 0 30 80
-- extensions: der cer crt crl p7b p7s p7c p12 pfx p8 pk8 key csr spc
-- param: limit the most elements listed per constructed value (default 5000; all: every one)
local S = require "layout"
local K = require "mediakit"

-- Nesting deeper than this is shown as data.
local DEPTH_LIMIT = 40
-- Elements listed per constructed value (-D limit); the rest are passed over.
local CHILD_LIMIT = S.Limit(5000)
-- Largest string or integer decoded for its comment.
local VALUE_LIMIT = 4096

local universal = {[0] = "EOC", [1] = "BOOLEAN", [2] = "INTEGER", [3] = "BIT_STRING", [4] = "OCTET_STRING",
    [5] = "NULL", [6] = "OBJECT_IDENTIFIER", [7] = "ObjectDescriptor", [8] = "EXTERNAL", [9] = "REAL",
    [10] = "ENUMERATED", [11] = "EMBEDDED_PDV", [12] = "UTF8String", [13] = "RELATIVE_OID", [14] = "TIME",
    [16] = "SEQUENCE", [17] = "SET", [18] = "NumericString", [19] = "PrintableString", [20] = "T61String",
    [21] = "VideotexString", [22] = "IA5String", [23] = "UTCTime", [24] = "GeneralizedTime",
    [25] = "GraphicString", [26] = "VisibleString", [27] = "GeneralString", [28] = "UniversalString",
    [29] = "CHARACTER_STRING", [30] = "BMPString", [31] = "DATE", [32] = "TIME_OF_DAY", [33] = "DATE_TIME",
    [34] = "DURATION"}
local classes = {[0] = "universal", [1] = "application", [2] = "context-specific", [3] = "private"}
local textTags = {[12] = true, [18] = true, [19] = true, [20] = true, [21] = true, [22] = true, [25] = true,
    [26] = true, [27] = true, [7] = true}

local oids = {
    ["1.2.840.113549.1.1.1"] = "rsaEncryption", ["1.2.840.113549.1.1.4"] = "md5WithRSAEncryption",
    ["1.2.840.113549.1.1.5"] = "sha1WithRSAEncryption", ["1.2.840.113549.1.1.10"] = "RSASSA-PSS",
    ["1.2.840.113549.1.1.11"] = "sha256WithRSAEncryption", ["1.2.840.113549.1.1.12"] = "sha384WithRSAEncryption",
    ["1.2.840.113549.1.1.13"] = "sha512WithRSAEncryption", ["1.2.840.113549.1.1.7"] = "RSAES-OAEP",
    ["1.2.840.113549.1.1.8"] = "MGF1", ["1.2.840.10045.2.1"] = "ecPublicKey",
    ["1.2.840.10045.3.1.7"] = "prime256v1 (P-256)", ["1.3.132.0.34"] = "secp384r1 (P-384)",
    ["1.3.132.0.35"] = "secp521r1 (P-521)", ["1.3.132.0.10"] = "secp256k1",
    ["1.2.840.10045.4.1"] = "ecdsa-with-SHA1", ["1.2.840.10045.4.3.2"] = "ecdsa-with-SHA256",
    ["1.2.840.10045.4.3.3"] = "ecdsa-with-SHA384", ["1.2.840.10045.4.3.4"] = "ecdsa-with-SHA512",
    ["1.3.101.110"] = "X25519", ["1.3.101.111"] = "X448", ["1.3.101.112"] = "Ed25519", ["1.3.101.113"] = "Ed448",
    ["1.2.840.10040.4.1"] = "dsaEncryption", ["1.2.840.10040.4.3"] = "dsa-with-SHA1",
    ["1.2.840.10046.2.1"] = "dhpublicnumber", ["1.2.840.113549.1.3.1"] = "dhKeyAgreement",
    ["1.3.14.3.2.26"] = "sha1", ["2.16.840.1.101.3.4.2.1"] = "sha256", ["2.16.840.1.101.3.4.2.2"] = "sha384",
    ["2.16.840.1.101.3.4.2.3"] = "sha512", ["2.16.840.1.101.3.4.2.4"] = "sha224",
    ["2.16.840.1.101.3.4.2.8"] = "sha3-256", ["1.2.840.113549.2.5"] = "md5",
    ["1.2.840.113549.2.7"] = "hmacWithSHA1", ["1.2.840.113549.2.9"] = "hmacWithSHA256",
    ["1.2.840.113549.2.11"] = "hmacWithSHA512",
    ["2.5.4.3"] = "commonName", ["2.5.4.4"] = "surname", ["2.5.4.5"] = "serialNumber", ["2.5.4.6"] = "countryName",
    ["2.5.4.7"] = "localityName", ["2.5.4.8"] = "stateOrProvinceName", ["2.5.4.9"] = "streetAddress",
    ["2.5.4.10"] = "organizationName", ["2.5.4.11"] = "organizationalUnitName", ["2.5.4.12"] = "title",
    ["2.5.4.17"] = "postalCode", ["2.5.4.42"] = "givenName", ["2.5.4.43"] = "initials",
    ["2.5.4.46"] = "dnQualifier", ["2.5.4.65"] = "pseudonym", ["2.5.4.97"] = "organizationIdentifier",
    ["0.9.2342.19200300.100.1.25"] = "domainComponent", ["0.9.2342.19200300.100.1.1"] = "userId",
    ["1.2.840.113549.1.9.1"] = "emailAddress", ["1.2.840.113549.1.9.3"] = "contentType",
    ["1.2.840.113549.1.9.4"] = "messageDigest", ["1.2.840.113549.1.9.5"] = "signingTime",
    ["1.2.840.113549.1.9.7"] = "challengePassword", ["1.2.840.113549.1.9.14"] = "extensionRequest",
    ["1.2.840.113549.1.9.15"] = "smimeCapabilities", ["1.2.840.113549.1.9.20"] = "friendlyName",
    ["1.2.840.113549.1.9.21"] = "localKeyID", ["1.2.840.113549.1.9.22.1"] = "x509Certificate",
    ["1.2.840.113549.1.9.16.2.47"] = "signingCertificateV2",
    ["2.5.29.14"] = "subjectKeyIdentifier", ["2.5.29.15"] = "keyUsage", ["2.5.29.17"] = "subjectAltName",
    ["2.5.29.18"] = "issuerAltName", ["2.5.29.19"] = "basicConstraints", ["2.5.29.20"] = "cRLNumber",
    ["2.5.29.21"] = "cRLReason", ["2.5.29.30"] = "nameConstraints", ["2.5.29.31"] = "cRLDistributionPoints",
    ["2.5.29.32"] = "certificatePolicies", ["2.5.29.32.0"] = "anyPolicy", ["2.5.29.35"] = "authorityKeyIdentifier",
    ["2.5.29.37"] = "extKeyUsage", ["2.5.29.36"] = "policyConstraints", ["2.5.29.54"] = "inhibitAnyPolicy",
    ["1.3.6.1.5.5.7.1.1"] = "authorityInfoAccess", ["1.3.6.1.5.5.7.1.11"] = "subjectInfoAccess",
    ["1.3.6.1.5.5.7.48.1"] = "OCSP", ["1.3.6.1.5.5.7.48.2"] = "caIssuers",
    ["1.3.6.1.5.5.7.3.1"] = "serverAuth", ["1.3.6.1.5.5.7.3.2"] = "clientAuth", ["1.3.6.1.5.5.7.3.3"] = "codeSigning",
    ["1.3.6.1.5.5.7.3.4"] = "emailProtection", ["1.3.6.1.5.5.7.3.8"] = "timeStamping",
    ["1.3.6.1.5.5.7.3.9"] = "OCSPSigning", ["1.3.6.1.4.1.11129.2.4.2"] = "CT precertificate SCTs",
    ["2.23.140.1.2.1"] = "domain-validated", ["2.23.140.1.2.2"] = "organization-validated",
    ["1.2.840.113549.1.7.1"] = "pkcs7-data", ["1.2.840.113549.1.7.2"] = "pkcs7-signedData",
    ["1.2.840.113549.1.7.3"] = "pkcs7-envelopedData", ["1.2.840.113549.1.7.5"] = "pkcs7-digestedData",
    ["1.2.840.113549.1.7.6"] = "pkcs7-encryptedData",
    ["1.2.840.113549.1.12.10.1.1"] = "keyBag", ["1.2.840.113549.1.12.10.1.2"] = "pkcs8ShroudedKeyBag",
    ["1.2.840.113549.1.12.10.1.3"] = "certBag", ["1.2.840.113549.1.12.10.1.4"] = "crlBag",
    ["1.2.840.113549.1.12.10.1.5"] = "secretBag", ["1.2.840.113549.1.12.10.1.6"] = "safeContentsBag",
    ["1.2.840.113549.1.12.1.3"] = "pbeWithSHA1And3-KeyTripleDES-CBC",
    ["1.2.840.113549.1.12.1.6"] = "pbeWithSHA1And40BitRC2-CBC",
    ["1.2.840.113549.1.5.12"] = "PBKDF2", ["1.2.840.113549.1.5.13"] = "PBES2",
    ["2.16.840.1.101.3.4.1.2"] = "aes-128-cbc", ["2.16.840.1.101.3.4.1.22"] = "aes-192-cbc",
    ["2.16.840.1.101.3.4.1.42"] = "aes-256-cbc", ["2.16.840.1.101.3.4.1.6"] = "aes-128-gcm",
    ["2.16.840.1.101.3.4.1.46"] = "aes-256-gcm", ["1.2.840.113549.3.7"] = "des-ede3-cbc",
    ["2.16.840.1.113730.1.1"] = "netscape-cert-type", ["2.16.840.1.113730.1.13"] = "netscape-comment",
}

-- The dotted text of an object identifier's contents.
local function Oid(s)
    local arcs, v = {}, 0
    for i = 1, #s do
        local b = string.byte(s, i)
        v = v * 128 + b % 128
        if b < 128 then
            if #arcs == 0 then
                local first = v < 80 and math.floor(v / 40) or 2
                arcs[1] = tostring(first)
                arcs[2] = S.Dec(v - first * 40)
            else
                arcs[#arcs + 1] = S.Dec(v)
            end
            v = 0
        end
    end
    return table.concat(arcs, ".")
end

local function Time(s, generalized)
    local y, rest
    if generalized then
        y, rest = string.match(s, "^(%d%d%d%d)(.*)$")
    else
        local yy
        yy, rest = string.match(s, "^(%d%d)(.*)$")
        if yy then y = (tonumber(yy) < 50 and 2000 or 1900) + tonumber(yy) end
    end
    if not y then return nil end
    local mo, d, h, mi, sec, zone = string.match(rest, "^(%d%d)(%d%d)(%d%d)(%d%d)(%d?%d?)[%.%d]*(.*)$")
    if not mo then return nil end
    if sec == "" then sec = "00" end
    return string.format("%s-%s-%s %s:%s:%s %s", y, mo, d, h, mi, sec, zone == "Z" and "UTC" or zone)
end

-- Whether `s` is one or more complete TLVs that fill it exactly (DER in a
-- string value); nested at most a few levels deep for the check.
local function IsDer(s, depth)
    depth = depth or 0
    local i, n = 1, #s
    if n < 2 or depth > 8 then return false end
    while i <= n do
        local id = string.byte(s, i)
        if not id then return false end
        local constructed = math.floor(id / 32) % 2 == 1
        i = i + 1
        if id % 32 == 31 then
            repeat
                local b = string.byte(s, i)
                if not b then return false end
                i = i + 1
            until b < 128
        end
        local l = string.byte(s, i)
        if not l or l == 0x80 or l == 0xFF then return false end
        i = i + 1
        if l > 0x80 then
            local count = l - 0x80
            if count > 4 or i + count - 1 > n then return false end
            l = S.BE(s, i, count)
            i = i + count
        end
        if i + l - 1 > n then return false end
        if constructed and l > 0 and not IsDer(string.sub(s, i, i + l - 1), depth + 1) then return false end
        if not constructed and id == 0 then return false end
        i = i + l
    end
    return i == n + 1
end

local Elements   -- forward

-- The identifier octets at `pos`: class, constructed, tag number, length.
local function Identifier(pos, finish)
    S.Seek(pos)
    local s = PeekBytes(math.min(8, finish - pos)).Data
    local id = string.byte(s, 1)
    local class, constructed, tag = math.floor(id / 64), math.floor(id / 32) % 2 == 1, id % 32
    local used = 1
    if tag == 31 then
        tag = 0
        repeat
            local b = string.byte(s, used + 1)
            if not b then return nil end
            tag = tag * 128 + b % 128
            used = used + 1
        until b < 128 or used > 6
    end
    return class, constructed, tag, used
end

local function TagName(class, tag)
    if class == 0 then return universal[tag] or ("UNIVERSAL_" .. tag) end
    if class == 2 then return "[" .. tag .. "]" end
    if class == 1 then return "[APPLICATION_" .. tag .. "]" end
    return "[PRIVATE_" .. tag .. "]"
end

local function Primitive(class, tag, length, finish)
    if length > finish - S.Pos() then length = finish - S.Pos() end
    if length <= 0 then return end
    if class ~= 0 then
        if length <= VALUE_LIMIT and string.find(PeekBytes(length).Data, "^[\32-\126]*$") then
            S.Text(length, "CHAR", "Value[" .. length .. "]")
        else
            S.Block(length, "BYTE", "Value[" .. S.Dec(length) .. "]", nil, 16)
        end
        return
    end
    if tag == 1 and length == 1 then
        S.U(1, "BYTE", "Value", function(v) return v == 0 and "FALSE" or "TRUE" end, Hex)
    elseif (tag == 2 or tag == 10) and length <= 6 then
        local s = PeekBytes(length).Data
        local v = S.BE(s, 1, length)
        if string.byte(s, 1) >= 128 then v = v - 2 ^ (8 * length) end
        K.Field(length, "be", "INT", "Value", S.Hex(S.BE(s, 1, length), 2 * length), function() return S.Dec(v) end)
    elseif tag == 2 or tag == 10 then
        local s = PeekBytes(math.min(length, 2)).Data
        local bits = 8 * length
        if string.byte(s, 1) == 0 then bits = bits - 8 end
        S.Block(length, "BYTE", "Value[" .. S.Dec(length) .. "]", bits .. "-bit integer", 16)
    elseif tag == 6 and length <= VALUE_LIMIT then
        local dotted = Oid(PeekBytes(length).Data)
        S.Raw(length, "BYTE", "Value[" .. length .. "]", dotted .. (oids[dotted] and " " .. oids[dotted] or ""), 12)
    elseif textTags[tag] and length <= VALUE_LIMIT then
        S.Text(length, "CHAR", "Value[" .. length .. "]")
    elseif (tag == 23 or tag == 24) and length <= 64 then
        local text = PeekBytes(length).Data
        S.Text(length, "CHAR", "Value[" .. length .. "]", Time(text, tag == 24))
    elseif tag == 30 and length <= VALUE_LIMIT then
        local text = K.Utf16Latin(PeekBytes(length).Data, true)
        S.Raw(length, "WCHAR", "Value[" .. math.floor(length / 2) .. "]", text and '"' .. S.Printable(text) .. '"', 16)
    elseif tag == 5 then
        S.Block(length, "BYTE", "Value[" .. length .. "]", "NULL should be empty")
    else
        S.Block(length, "BYTE", "Value[" .. S.Dec(length) .. "]", nil, 16)
    end
end

-- One element at `pos`; returns its end, or nil when none can be read.
local function Element(pos, finish, depth)
    if finish - pos < 2 then return nil end
    local class, constructed, tag, idLength = Identifier(pos, finish)
    if not class or finish - pos < idLength + 1 then return nil end
    S.Seek(pos + idLength)
    local first = string.byte(PeekBytes(1).Data)
    local lengthBytes, length, indefinite = 1, first, false
    if first == 0x80 then
        indefinite = true
    elseif first == 0xFF then
        return nil, "reserved length octet 0xff"
    elseif first > 0x80 then
        lengthBytes = 1 + first - 0x80
        if lengthBytes > 9 or finish - pos < idLength + lengthBytes then return nil, "length octets cut short" end
        length = S.BE(PeekBytes(lengthBytes).Data, 2, lengthBytes - 1)
    end
    local header = idLength + lengthBytes
    local name = TagName(class, tag)
    local stop = pos + header + length
    local title = (constructed and "constructed" or "primitive")
    if indefinite then title = title .. ", indefinite length" else title = title .. ", " .. S.Dec(length) .. " bytes" end
    title = title .. ", header " .. header .. ", depth " .. depth
    S.At(pos)
    S.Struct("tlv", name, title)
    local idItem = ReadBytes(idLength)
    PrintType("BYTE")
    PrintName(idLength > 1 and "Identifier[" .. idLength .. "]" or "Identifier")
    PrintNumber(S.HexBytes(idItem.Data))
    PrintSLComment(classes[class] .. ", " .. (constructed and "constructed" or "primitive") .. ", tag " .. S.Dec(tag))
    CrLf()
    local lenItem = ReadBytes(lengthBytes)
    PrintType("LENGTH")
    PrintName("Length")
    PrintNumber(indefinite and "indefinite" or S.Dec(length))
    PrintSLComment(indefinite and "ends with an end-of-contents marker" or
        (lengthBytes == 1 and "short form" or "long form: " .. S.HexBytes(lenItem.Data)))
    CrLf()
    if indefinite and not constructed then
        S.Warn("indefinite length on a primitive value")
        S.End()
        return nil
    end
    if not indefinite and stop > finish then
        S.Warn(string.format("the value claims %.0f bytes; %.0f are left", length, finish - pos - header))
        stop = finish
    end
    if depth >= DEPTH_LIMIT then
        S.Warn("nested too deep: shown as data")
        if not indefinite then S.Block(stop - S.Pos(), "BYTE", "Value[" .. S.Dec(stop - S.Pos()) .. "]") end
        S.End()
        return not indefinite and stop or nil
    end
    if constructed then
        local ending = Elements(indefinite and finish or stop, depth + 1, indefinite)
        if indefinite then
            if not ending then S.End(); return nil end
            stop = ending
        end
    else
        -- DER inside a bit or octet string: keys, extension values, PKCS#12 contents.
        local contents = pos + header
        local opened = false
        if class == 0 and (tag == 3 or tag == 4) and length >= 2 and length <= 1048576 and stop - contents == length then
            local s = PeekBytes(length).Data
            local skip = tag == 3 and 1 or 0
            if (tag == 4 or string.byte(s, 1) == 0) and IsDer(string.sub(s, 1 + skip), 0) then
                if tag == 3 then S.U(1, "BYTE", "UnusedBits") end
                S.Note("encapsulated DER")
                Elements(stop, depth + 1, false)
                opened = true
            end
        end
        if not opened then
            if class == 0 and tag == 3 and length >= 1 then
                S.U(1, "BYTE", "UnusedBits")
                Primitive(class, 4, length - 1, stop)
            else
                Primitive(class, tag, length, stop)
            end
        end
    end
    S.Seek(stop)
    UpdateAddress()
    S.End()
    return stop
end

-- The elements from the cursor to `finish`; with `untilEnd`, up to and
-- including an end-of-contents marker, whose end is returned.
Elements = function(finish, depth, untilEnd)
    local pos = S.Pos()
    local count = 0
    while finish - pos >= 2 do
        S.Seek(pos)
        if untilEnd and PeekBytes(2).Data == "\0\0" then
            S.At(pos)
            S.Raw(2, "BYTE", "EndOfContents[2]", "end of the indefinite-length value")
            return pos + 2
        end
        if not untilEnd and PeekBytes(2).Data == "\0\0" then
            -- Zero bytes where an element should be: padding or damage, not
            -- thousands of empty elements.
            S.At(pos)
            S.Warn("an end-of-contents marker outside an indefinite-length value")
            S.Block(finish - pos, "BYTE", "Data[" .. S.Dec(finish - pos) .. "]", nil, 8)
            return nil
        end
        if count >= CHILD_LIMIT then
            S.At(pos)
            S.Note("more elements not listed" .. S.Hint())
            S.Seek(finish)
            return nil
        end
        local stop, problem = Element(pos, finish, depth)
        if not stop then
            S.At(pos)
            S.Warn("no element at " .. S.Hex(pos, 8) .. (problem and ": " .. problem or ""))
            if finish > pos then S.Block(finish - pos, "BYTE", "Data[" .. S.Dec(finish - pos) .. "]", nil, 8) end
            return nil
        end
        pos = stop
        count = count + 1
    end
    if untilEnd then
        S.At(pos)
        S.Warn("no end-of-contents marker")
        return nil
    end
    if finish > pos then
        S.At(pos)
        S.Block(finish - pos, "BYTE", "Data[" .. (finish - pos) .. "]", "left over")
    end
    return pos
end

S.Run(function()
    S.Begin(12, 24, 64)
    Motorola()
    local size = S.Left()
    if size < 2 then S.Stop("too short for a tag and a length") end
    local first = string.byte(PeekBytes(1).Data)
    if first == 0x2D then S.Stop("this looks like PEM text (-----BEGIN ...): decode the base64 to DER first") end
    Elements(size, 0, false)
end)

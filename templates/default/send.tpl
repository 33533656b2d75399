||set||title||Compose||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
||ifdef||h_subject||
<h1>||h_subject||</h1>
||else||
<h1>New message</h1>
||endif||
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
<form class="box compose" method="post" action="||action||" enctype="multipart/form-data" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="cmd" value="send">
||ifdef||h_in_reply_to||
<input type="hidden" name="in_reply_to" value="||h_in_reply_to||">
||endif||
||ifdef||h_reply_references||
<input type="hidden" name="references" value="||h_reply_references||">
||endif||
||ifdef||item||
<input type="hidden" name="fld" value="||fld||">
<input type="hidden" name="item" value="||item||">
||endif||
<label>To (addresses or address-book names, separated by commas)
||ifdef||a_reply||
<input type="text" name="to" value="||a_reply||" autocapitalize="none" spellcheck="false" autocomplete="off">
||else||
<input type="text" name="to" value="||a_from||" autocapitalize="none" spellcheck="false" autocomplete="off">
||endif||
</label>
<label>Or pick from your address book (used when To is empty)
<select name="tolist"><option>||tolist||</option></select>
</label>
<label>Cc
<input type="text" name="cc" value="||h_cc||" autocapitalize="none" spellcheck="false" autocomplete="off">
</label>
<label>Bcc
<input type="text" name="bcc" value="||h_bcc||" autocapitalize="none" spellcheck="false" autocomplete="off">
</label>
<label>Subject
<input type="text" name="subject" value="||h_subject||">
</label>
<label>Message
<textarea name="message" rows="14">
||ifdef||q_body||
||quote_body||
||endif||
||ifdef||typed_message||
||typed_message||
||endif||
</textarea>
</label>
||include||editor.inc||
<fieldset>
<legend>Attachments</legend>
<label>File 1 <input type="file" name="attach"></label>
<label>File 2 <input type="file" name="attach2"></label>
<label>File 3 <input type="file" name="attach3"></label>
<label>File 4 <input type="file" name="attach4"></label>
</fieldset>
<label class="check"><input type="checkbox" name="copyself" value="on" ||copyself||> Keep a copy in the sent folder</label>
<details>
<summary>More options</summary>
<label>Your address (Reply-to)
<input type="text" name="reply" value="||reply||" autocapitalize="none" spellcheck="false">
</label>
<label>Priority
<select name="h_priority"><option value="">Normal</option><option value="1 (Highest)">High</option><option value="5 (Lowest)">Low</option></select>
</label>
<label class="check"><input type="checkbox" name="addsig" value="on" ||addsig||> Add my signature</label>
<label class="check"><input type="checkbox" name="send_autocc" value="on" ||send_autocc||> Send a copy to myself</label>
||ifdef||item||
<label class="check"><input type="checkbox" name="rmove" value="on" ||rmove||> Then move the message I answer to:</label>
<label>Folder for the answered message
<select name="dstfld"><option value="0">||rfldlist||</option></select>
</label>
||endif||
</details>
<div class="buttons">
<button type="submit" name="send" value="Send">Send</button>
<button type="submit" class="second" name="spell_check" value="on">Check spelling</button>
</div>
</form>
</main>
||include||foot.inc||
